#!/usr/bin/env bash
# Installs the build tree into temporary directories, once staged with
# DESTDIR under a system prefix and once straight into a --prefix, and checks
# that exactly the programs with their manual pages and the library with its
# development files land there and work, and that the examples build
# against the library installed.
# Usage: check_install.sh CMAKE BUILD_DIR VERSION SOVERSION LIBDIR EXAMPLES EXAMPLE_FLAGS PROGRAM...
# (EXAMPLE_FLAGS: compiler flags the examples need besides their own, as
# the sanitizers of a checked build; may be empty.)
set -uo pipefail
source "${BASH_SOURCE[0]%/*}/checks.sh"

cmake=$1 build=$2 version=$3 soversion=$4 libdir=$5 examples=$6 example_flags=$7
shift 7
programs=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected_files() {
  local prefix=$1 program
  {
    for program in "${programs[@]}"; do
      echo "$prefix/bin/$program"
      echo "$prefix/share/man/man1/$program.1.gz"
    done
    library_files "$prefix" "$libdir" "$version" "$soversion"
  } | sort
}

check_tree() {
  local root=$1 prefix=$2 what=$3
  if ! diff <(expected_files "$root$prefix") <(find "$root" -type f -o -type l | config_named | sort) >"$work/tree.diff"; then
    fail "$what: installed files differ from the expected ones"
    cat "$work/tree.diff"
  fi
}

mkdir "$work/stage" "$work/run"
DESTDIR=$work/stage "$cmake" --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
  { fail "cmake --install with DESTDIR failed"; cat "$work/install.log"; }
check_tree "$work/stage" /usr/local "DESTDIR=stage, prefix /usr/local"

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { fail "cmake --install --prefix failed"; cat "$work/install.log"; }
check_tree "$work/prefix" "" "--prefix"

check_library "$work/prefix" "$libdir" "$soversion"
# The C example is built through pkg-config; a machine without it still
# checks everything else that was installed.
if command -v pkg-config >/dev/null; then
  check_examples "$examples" "$work/prefix" "$libdir" "$cmake" "$work" "$example_flags"
  # A static link has no sanitizer runtime to take.
  [[ -n $example_flags ]] || check_pkg_config "$examples" "$work/prefix" "$libdir" "$work" cc
else
  echo "SKIPPED: the examples, as pkg-config is not found (Debian package pkgconf)"
fi
check_programs "$work/prefix/bin" "$work/run" "${programs[@]}"
check_man_pages "$work/prefix/share/man/man1" "$version" "$work/prefix/bin" "$work/run" "${programs[@]}"
finish
