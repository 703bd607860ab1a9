#!/usr/bin/env bash
# The Windows build installed into a prefix of its own: the programs, the
# DLL, its import library, the static library, the headers, the CMake
# package and the pkg-config file; the library's examples built against it
# by the cross compiler, through the CMake package with the DLL and with
# the static library and through pkg-config both ways, each run under wine
# writing what the installed programs write.
# Usage: check_install.sh WINDOWS_BUILD SOURCE_DIR CMAKE
set -euo pipefail
windows=$(cd "$1" && pwd) source=$(cd "$2" && pwd) cmake=$3
wine=$source/cmake/wine_run.sh
export QUODREL_WINEPREFIX=${QUODREL_WINEPREFIX:-$windows/wine-prefix}
. "$source/tests/windows/run_both.sh"  # fail, finish

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$windows" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

for file in bin/quodrel.exe bin/unquodrel.exe bin/quodrel.dll lib/libquodrel.dll.a lib/libquodrel.a \
  include/quodrel/quodrel.h include/quodrel/quodrel.hpp lib/cmake/quodrel/quodrelConfig.cmake \
  lib/pkgconfig/quodrel.pc; do
  checks=$((checks + 1))
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done

cd "$work"
head -c 100000 /dev/urandom >example.bin
head -c 5000 /dev/zero >>example.bin
"$wine" "$prefix/bin/quodrel.exe" example.bin example.qdl >/dev/null
"$wine" "$prefix/bin/unquodrel.exe" example.qdl example.out >/dev/null

# ran WHAT PROGRAM ARGS...: an example run under wine wrote what the
# installed programs wrote.
ran() {
  local what=$1 program=$2 input=$3 expected=$4
  checks=$((checks + 1))
  rm -f written
  if ! "$wine" "$program" "$input" written >/dev/null 2>&1; then
    fail "$what: $(basename "$program") failed"
  elif ! cmp -s "$expected" written; then
    fail "$what: $(basename "$program") wrote other bytes than the programs"
  fi
}

# imports WHAT PROGRAM DLL: whether the program loads the DLL.
imports() {
  local table
  table=$("${CMAKE_OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$2")
  grep -qi "DLL Name: $3" <<<"$table"
}

strict="-Wall -Wextra -pedantic -Werror"
# A prefix of one's own, outside the cross compiler's root: a cross build
# looks there for packages and libraries once it is the staging prefix.
if PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig "$cmake" -S "$source/examples" -B examples \
     -DCMAKE_TOOLCHAIN_FILE="$source/cmake/x86_64-w64-mingw32.cmake" \
     -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_STAGING_PREFIX="$prefix" \
     -DCMAKE_C_FLAGS="$strict" -DCMAKE_CXX_FLAGS="$strict" \
     -DCMAKE_EXE_LINKER_FLAGS=-static >examples.log 2>&1 &&
   "$cmake" --build examples >>examples.log 2>&1; then
  # A program finds the DLL beside it.
  cp "$prefix/bin/quodrel.dll" examples/
  ran "CMake package, DLL" examples/encode_stream.exe example.bin example.qdl
  ran "CMake package, static library" examples/encode_stream_static.exe example.bin example.qdl
  ran "pkg-config, DLL" examples/decode_buffer.exe example.qdl example.out
  checks=$((checks + 3))
  imports dll examples/encode_stream.exe quodrel.dll || fail "encode_stream does not load quodrel.dll"
  ! imports static examples/encode_stream_static.exe quodrel.dll || fail "encode_stream_static loads quodrel.dll"
  imports dll examples/decode_buffer.exe quodrel.dll || fail "decode_buffer does not load quodrel.dll"
else
  cat examples.log
  fail "the examples do not build against the installed library"
fi

# The C example straight from pkg-config's flags, into a program of its own.
checks=$((checks + 1))
# shellcheck disable=SC2046 # pkg-config's flags are split on purpose
if x86_64-w64-mingw32-gcc-posix -std=c99 $strict "$source/examples/decode_buffer.c" -static \
     $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --static --cflags --libs quodrel) \
     -o decode_static.exe 2>cc.log; then
  ran "pkg-config --static" ./decode_static.exe example.qdl example.out
  ! imports static decode_static.exe quodrel.dll || fail "pkg-config --static: the program loads quodrel.dll"
else
  cat cc.log
  fail "pkg-config --static: decode_buffer.c does not build"
fi

finish
