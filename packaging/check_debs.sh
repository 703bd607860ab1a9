#!/usr/bin/env bash
# Builds the Debian packages with debs.sh and checks them: lintian finds no
# error and no warning, each package holds its files, the library package
# its shlibs file and ldconfig trigger. Run as root on a machine where they
# are not installed yet, it installs all of them, imports the Python
# module with Debian's python3 (byte-compiled, with its metadata), runs
# python3 -m quodrel, builds the examples
# against the system's library (CMake's find_package with the shared and
# the static library, pkg-config with and without --static; with gcc, and
# with clang where it is found), runs the installed programs, and removes
# the packages again.
# Usage: check_debs.sh SOURCE_DIR VERSION SOVERSION PROGRAM...
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/checks.sh"

source_dir=$1 version=$2 soversion=$3
shift 3
programs=("$@")

for tool in dpkg-buildpackage dh lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (Debian packages dpkg-dev, debhelper, lintian)"
    exit 77
  fi
done

work=$(mktemp -d)
installed=()
remove_installed() {
  if ((${#installed[@]})); then
    apt-get purge -y -o DPkg::Lock::Timeout=120 "${installed[@]}" >"$work/purge.log" 2>&1 ||
      { fail "apt-get purge failed"; cat "$work/purge.log"; }
    installed=()
  fi
}
trap 'remove_installed; rm -rf "$work"' EXIT

if ! JOBS=${JOBS:-4} "$source_dir/packaging/debs.sh" "$work/debs" >"$work/debs.log" 2>&1; then
  cat "$work/debs.log"
  fail "debs.sh failed"
  finish
fi
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=lib/$multiarch
library=libquodrel$soversion
deb() { echo "$work/debs/${1}_${version}_$arch.deb"; }
python_package=python3-quodrel
for package in "${programs[0]}" "$library" libquodrel-dev "$python_package"; do
  [[ -f $(deb "$package") ]] || fail "no package $(basename "$(deb "$package")")"
done
((failures == 0)) || finish

# lintian as root says so on standard error; its tags go to standard output.
lintian --pedantic --info --fail-on error,warning "$work"/debs/*.deb >"$work/lintian.txt" 2>/dev/null ||
  { fail "lintian reports errors or warnings"; cat "$work/lintian.txt"; }
grep -E '^[EW]: ' "$work/lintian.txt" && fail "lintian tags above are errors or warnings"

files_of() { dpkg-deb -c "$(deb "$1")" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./|/|' | config_named | sort; }
docs_of() { printf '/usr/share/doc/%s/changelog.gz\n/usr/share/doc/%s/copyright\n' "$1" "$1"; }
expected_programs=$({
  for program in "${programs[@]}"; do
    echo "/usr/bin/$program"
    echo "/usr/share/man/man1/$program.1.gz"
  done
  docs_of quodrel
} | sort)
expected_library=$({
  echo "/usr/$libdir/libquodrel.so.$soversion"
  echo "/usr/$libdir/libquodrel.so.$version"
  docs_of "$library"
} | sort)
expected_dev=$({
  library_files /usr "$libdir" "$version" "$soversion" | grep -v '\.so\.'
  docs_of libquodrel-dev
} | sort)
# The module's package holds the files of python/quodrel/ and the extension,
# and its metadata stands beside it.
python_site_dir=/usr/lib/python3/dist-packages
python_module_dir=$python_site_dir/quodrel
python_metadata_dir=$python_site_dir/quodrel-$version.egg-info
python_extension=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
expected_python=$({
  (cd "$source_dir/python/quodrel" && find . -maxdepth 1 -type f \( -name '*.py' -o -name '*.pyi' -o -name py.typed \)) |
    sed "s|^\.|$python_module_dir|"
  echo "$python_module_dir/_quodrel$python_extension"
  echo "$python_metadata_dir/PKG-INFO"
  docs_of "$python_package"
} | sort)
[[ $(files_of "$python_package" | grep -v "^$python_metadata_dir/[^P]") == "$expected_python" ]] ||
  fail "files of $python_package: $(files_of "$python_package")"
grep -qx 'Version: '"$version" <(dpkg-deb --fsys-tarfile "$(deb "$python_package")" |
  tar -xOf - ".$python_metadata_dir/PKG-INFO") || fail "$python_package's metadata does not name $version"
[[ $(files_of quodrel) == "$expected_programs" ]] || fail "files of quodrel: $(files_of quodrel)"
[[ $(files_of "$library") == "$expected_library" ]] || fail "files of $library: $(files_of "$library")"
[[ $(files_of libquodrel-dev) == "$expected_dev" ]] || fail "files of libquodrel-dev: $(files_of libquodrel-dev)"

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
[[ $(field libquodrel-dev Depends) == *"$library (= $version)"* ]] ||
  fail "libquodrel-dev does not depend on $library of its version: $(field libquodrel-dev Depends)"
[[ $(field "$library" Multi-Arch) == same ]] || fail "$library is not Multi-Arch: same"
dpkg-deb -e "$(deb "$library")" "$work/control"
grep -qx "libquodrel $soversion $library (>= $version)" "$work/control/shlibs" ||
  fail "shlibs of $library: $(cat "$work/control/shlibs" 2>/dev/null)"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "$library has no ldconfig trigger"

if ((EUID != 0)); then
  echo "SKIPPED: installing the packages needs root"
  finish
fi
for package in quodrel "$library" libquodrel-dev "$python_package"; do
  if dpkg -s "$package" >/dev/null 2>&1; then
    echo "SKIPPED: $package is installed on this machine already; the packages are not installed here"
    finish
  fi
done
installed=(quodrel "$library" libquodrel-dev "$python_package")
if ! apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=120 \
       "$(deb quodrel)" "$(deb "$library")" "$(deb libquodrel-dev)" "$(deb "$python_package")" \
       >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "apt-get install of the packages failed"
  finish
fi
mkdir "$work/run"
check_library /usr "$libdir" "$soversion"
check_programs /usr/bin "$work/run" "${programs[@]}"
check_man_pages /usr/share/man/man1 "$version" /usr/bin "$work/run" "${programs[@]}"
check_examples "$source_dir/examples" /usr "$libdir" cmake "$work" ""
check_pkg_config "$source_dir/examples" /usr "$libdir" "$work" gcc
if command -v clang++ >/dev/null; then
  check_examples "$source_dir/examples" /usr "$libdir" cmake "$work" "" clang++
  check_pkg_config "$source_dir/examples" /usr "$libdir" "$work" clang
fi
# Debian's python3 imports the installed module from its own path, knows
# its version from its metadata, and the module's text is the installed
# program's, by a call and by python3 -m quodrel. The install byte-compiled it.
printf 'python module\n' >"$work/run/module.txt"
(cd "$work/run" && /usr/bin/python3 -I - "$version" <<'PYTHON') || fail "the installed Python module does not work"
import importlib.metadata, subprocess, sys, quodrel
assert quodrel.__version__ == sys.argv[1], quodrel.__version__
assert importlib.metadata.version("quodrel") == sys.argv[1], importlib.metadata.version("quodrel")
data = open("module.txt", "rb").read()
subprocess.run(["/usr/bin/quodrel", "module.txt", "module.qdl"], check=True, capture_output=True)
assert quodrel.encode(data, "module.txt") == open("module.qdl", "rb").read()
assert quodrel.decode(quodrel.encode(data, "module.txt")) in (data, data + b"\0")
subprocess.run([sys.executable, "-I", "-m", "quodrel", "module.txt", "by_module.qdl"], check=True,
               capture_output=True)
assert open("by_module.qdl", "rb").read() == open("module.qdl", "rb").read()
PYTHON
compgen -G "$python_module_dir/__pycache__/__init__.cpython-*.pyc" >/dev/null ||
  fail "the Python module was not byte-compiled on install"
remove_installed
for file in "/usr/$libdir/libquodrel.so.$soversion" /usr/include/quodrel/quodrel.h /usr/bin/quodrel \
            "$python_metadata_dir"; do
  [[ ! -e $file ]] || fail "$file is left after the packages were removed"
done
# Nothing of the module is left, its compiled files neither. (Only these:
# a package of another build on a shared machine may leave its own.)
while read -r file; do
  name=${file##*/}
  compiled=("${file%/*}/__pycache__/${name%.py}".*.pyc)
  [[ ! -e $file && ! -e ${compiled[0]} ]] || fail "$file or its compiled file is left after removal"
done < <(files_of "$python_package" | grep "^$python_module_dir/")
finish
