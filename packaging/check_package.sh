#!/usr/bin/env bash
# Builds the Debian package from the build tree, reads its control fields,
# extracts it with dpkg-deb -x (no system-wide install) and runs the
# extracted programs and manual pages.
# The package holds the programs and the library with its development files.
# Usage: check_package.sh CPACK BUILD_DIR NAME VERSION DESCRIPTION SOVERSION LIBDIR PROGRAM...
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/checks.sh"

cpack=$1 build=$2 name=$3 version=$4 description=$5 soversion=$6 libdir=$7
shift 7
programs=("$@")

for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (Debian packages dpkg, dpkg-dev)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/root" "$work/run"

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack failed"
  finish
fi
debs=("$work"/cpack/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  fail "cpack made no single .deb: ${debs[*]}"
  finish
fi
deb=${debs[0]}
arch=$(dpkg-deb -f "$deb" Architecture)
[[ $(basename "$deb") == "${name}_${version}_${arch}.deb" ]] || fail "file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == "$name" ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Maintainer) == "$name developers <$name@users.noreply.example>" ]] ||
  fail "Maintainer: $(field Maintainer)"
[[ $(field Description) == "$description" ]] || fail "Description: $(field Description)"
dpkg-deb -c "$deb" >"$work/contents.txt"
if grep -v ' root/root ' "$work/contents.txt"; then
  fail "entries above are not owned by root/root"
fi
if ! dpkg-deb -x "$deb" "$work/root"; then
  fail "dpkg-deb -x failed"
  finish
fi
# The dependencies are what dpkg-shlibdeps finds in the package's binaries,
# the programs and the library; nothing lists them by hand. Each package
# whose shared libraries one of them loads is named, and no other: the
# statically linked programs load none, the library the C and C++
# runtimes. The C library, when loaded, is named with its least version. A
# library is looked up as the loader found it and as the file it names
# (with /lib a link to /usr/lib, dpkg knows one of the two).
owner() { dpkg -S "$1" 2>/dev/null || dpkg -S "$(realpath "$1")" 2>/dev/null; }
is_elf() { [[ $(head -c 4 "$1" | tr -d '\0') == $'\x7fELF' ]]; }
depends=$(field Depends)
needed=$(find "$work/root" -type f | while read -r file; do
  is_elf "$file" && ldd "$file" 2>/dev/null | sed -n 's/.* => \(\/[^ ]*\) .*/\1/p'
done | sort -u | while read -r library; do owner "$library"; done | cut -d: -f1 | sort -u)
if [[ $needed =~ (^|$'\n')libc6($'\n'|$) ]]; then
  [[ $depends =~ (^|, )libc6\ \(\>=\ [^\)]+\) ]] || fail "Depends lacks a version of libc6: $depends"
fi
named=$(tr ',' '\n' <<<"$depends" | sed -n 's/^ *\([^ ]\+\).*/\1/p' | sort -u)
[[ $named == "$needed" ]] || fail "Depends names $(echo $named), the package's binaries load $(echo $needed)"

expected=$({
  for program in "${programs[@]}"; do
    echo "./usr/bin/$program"
    echo "./usr/share/man/man1/$program.1.gz"
  done
  library_files ./usr "$libdir" "$version" "$soversion"
} | sort)
actual=$(cd "$work/root" && find . -type f -o -type l | config_named | sort)
[[ $actual == "$expected" ]] || fail "files in the package: $actual"

check_library "$work/root/usr" "$libdir" "$soversion"
check_programs "$work/root/usr/bin" "$work/run" "${programs[@]}"
check_man_pages "$work/root/usr/share/man/man1" "$version" "$work/root/usr/bin" "$work/run" "${programs[@]}"
finish
