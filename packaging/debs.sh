#!/usr/bin/env bash
# Builds the Debian packages into OUTDIR: quodrel (the programs and their
# manual pages), libquodrel<SONAME version> (the shared library),
# libquodrel-dev (headers, static library, CMake and pkg-config files)
# and python3-quodrel (the Python module, for Debian's python3, with its
# metadata).
# The sources are copied into a directory of their own with debian/ made
# from packaging/debian/ for the version in CMakeLists.txt, and built there
# with dpkg-buildpackage (Debian packages dpkg-dev, debhelper, dh-python,
# python3-all-dev, python3-setuptools).
# Usage: debs.sh OUTDIR
# JOBS in the environment sets the build's parallel jobs (default: all
# processors).
set -euo pipefail

if (($# != 1)); then
  echo "usage: debs.sh OUTDIR" >&2
  exit 2
fi
out=$1
source_dir=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)
debian=$source_dir/packaging/debian

version=$(sed -n 's/^project(quodrel VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || { echo "debs.sh: no version in CMakeLists.txt" >&2; exit 1; }
IFS=. read -r major minor _ <<<"$version"
# As CMakeLists.txt versions the SONAME: major and minor while major is 0.
if ((major == 0)); then soversion=$major.$minor; else soversion=$major; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/quodrel-$version
mkdir "$tree"
tar -C "$source_dir" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$tree" -xf -

# debian/: the package names carry the SONAME version, the changelog the
# project's version, dated by the last commit (or SOURCE_DATE_EPOCH), as is
# the copyright notice.
mkdir "$tree/debian"
cp -r "$debian"/. "$tree/debian/"
sed -e "s/@SOVERSION@/$soversion/g" "$debian/control.in" >"$tree/debian/control"
rm "$tree/debian/control.in"
mv "$tree/debian/library.install" "$tree/debian/libquodrel$soversion.install"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}
sed -i "s/@YEAR@/$(date -u -d "@$epoch" +%Y)/" "$tree/debian/copyright"
cat >"$tree/debian/changelog" <<CHANGELOG
quodrel ($version) unstable; urgency=medium

  * Version $version.

 -- quodrel developers <quodrel@users.noreply.example>  $(LC_ALL=C date -u -R -d "@$epoch")
CHANGELOG

if ! (cd "$tree" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=${JOBS:-$(nproc)}" \
        dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
  tail -40 "$work/build.log" >&2
  echo "debs.sh: dpkg-buildpackage failed" >&2
  exit 1
fi
mkdir -p "$out"
cp "$work"/*.deb "$out"/
ls "$out"/*.deb
