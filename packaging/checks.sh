# Checks shared by the install and package tests: run installed programs on
# samples and look at their installed manual pages. Sourced, not run.

failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# Compares a file's bytes with the expected bytes given as printf format.
expect_bytes() {
  local file=$1 format=$2 what=$3
  if ! cmp -s "$file" <(printf "$format"); then
    fail "$what: unexpected bytes"
    od -c "$file" | head -5
  fi
}

# check_programs BINDIR WORKDIR PROGRAM...: each program prints its usage
# without arguments, quodrel encodes a known sample byte for byte, and
# unquodrel, when present, restores a sample that the text records exactly.
check_programs() {
  local bin=$1 work=$2
  shift 2
  local program
  for program in "$@"; do
    [[ -x $bin/$program ]] || { fail "$bin/$program is not an executable"; continue; }
    "$bin/$program" >/dev/null 2>"$work/usage.err"
    local status=$?
    ((status == 1)) || fail "$program without arguments: status $status, not 1"
    # unquodrel adds a second line about the extra zero byte.
    head -1 "$work/usage.err" >"$work/usage.line"
    expect_bytes "$work/usage.line" "usage: $program inputfile outputfile\n" "$program's usage line"
  done

  (
    cd "$work" || exit 1
    printf 'ABCD' >sample.bin
    "$bin/quodrel" sample.bin sample.qdl >report.txt
  ) || fail "quodrel sample.bin sample.qdl failed"
  expect_bytes "$work/report.txt" 'Done, in: 4, out: 10, efficiency: 40.00%%\n' "quodrel's report"
  expect_bytes "$work/sample.qdl" 'SAMPLE.BIN\r\n@D93A000\r\n' "quodrel's text"

  if [[ " $* " == *" unquodrel "* ]]; then
    # 100 zero bytes, then every other byte value: zero runs, high bytes and
    # whole groups, ending where the text leaves no doubt about the length.
    head -c 100 /dev/zero >"$work/round.bin"
    for ((value = 1; value < 256; value++)); do
      printf "\\$(printf '%03o' "$value")"
    done >>"$work/round.bin"
    "$bin/quodrel" "$work/round.bin" "$work/round.qdl" >/dev/null || fail "quodrel round.bin failed"
    "$bin/unquodrel" "$work/round.qdl" "$work/round.out" >"$work/report.txt" ||
      fail "unquodrel round.qdl failed"
    cmp -s "$work/round.bin" "$work/round.out" || fail "unquodrel did not restore round.bin"
    expect_bytes "$work/report.txt" "Done, in: $(stat -c %s "$work/round.qdl"), out: 355\n" \
      "unquodrel's report"
  fi
}

# check_man_pages MANDIR VERSION BINDIR WORKDIR PROGRAM...: each program has a
# compressed page that names the version and shows the usage line exactly as
# the program prints it.
check_man_pages() {
  local mandir=$1 version=$2 bin=$3 work=$4
  shift 4
  local program page
  for program in "$@"; do
    page=$mandir/$program.1.gz
    if ! gzip -t "$page" 2>/dev/null; then
      fail "$page is missing or not gzip-compressed"
      continue
    fi
    gzip -dc "$page" >"$work/$program.1"
    grep -q "^\\.TH .* \"quodrel $version\"" "$work/$program.1" ||
      fail "$page does not name version $version in its title line"
    "$bin/$program" 2>&1 >/dev/null | head -1 >"$work/usage.line"
    if command -v man >/dev/null; then
      LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" >"$work/$program.txt" 2>/dev/null ||
        fail "man -l $page failed"
      grep -qF -f "$work/usage.line" "$work/$program.txt" ||
        fail "$page does not show the usage line: $(cat "$work/usage.line")"
    else
      echo "man not found: the rendering of $page is not checked here"
    fi
  done
}

# library_files PREFIX LIBDIR VERSION SOVERSION: the library's installed
# files, symbolic links included, one a line; the CMake targets file of the
# build type is named quodrelTargets-CONFIG.cmake (see config_named).
library_files() {
  local prefix=$1 libdir=$2 version=$3 soversion=$4
  echo "$prefix/$libdir/libquodrel.a"
  echo "$prefix/$libdir/libquodrel.so"
  echo "$prefix/$libdir/libquodrel.so.$soversion"
  echo "$prefix/$libdir/libquodrel.so.$version"
  echo "$prefix/$libdir/pkgconfig/quodrel.pc"
  local cmake_file
  for cmake_file in quodrelConfig quodrelConfigVersion quodrelTargets quodrelTargets-CONFIG; do
    echo "$prefix/$libdir/cmake/quodrel/$cmake_file.cmake"
  done
  echo "$prefix/include/quodrel/quodrel.h"
  echo "$prefix/include/quodrel/quodrel.hpp"
}

# A file listing on standard input with the build type's CMake targets file
# named as library_files names it.
config_named() {
  sed 's/quodrelTargets-[a-z]*\.cmake$/quodrelTargets-CONFIG.cmake/'
}

# A pipe into grep here lets grep read to the end (>/dev/null, not -q): under
# pipefail, -q's early exit can kill the command before it by SIGPIPE and
# fail a check that matched.

# check_library ROOT LIBDIR SOVERSION: the shared library has the SONAME and
# exports only the C interface's names.
check_library() {
  local root=$1 libdir=$2 soversion=$3
  local library=$root/$libdir/libquodrel.so.$soversion
  objdump -p "$library" | grep "SONAME *libquodrel\.so\.$soversion\$" >/dev/null ||
    fail "$library lacks the SONAME libquodrel.so.$soversion"
  local exported
  exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | grep -v '^quodrel_')
  [[ -z $exported ]] || fail "$library exports names outside the interface: $exported"
  nm -D --defined-only "$library" | grep ' T quodrel_encode$' >/dev/null ||
    fail "$library does not export quodrel_encode"
}

# example_input WORKDIR BINDIR: example.bin and its text example.qdl and
# bytes example.out as the installed programs write them.
example_input() {
  local work=$1 bin=$2
  head -c 100000 /dev/urandom >"$work/example.bin"
  head -c 5000 /dev/zero >>"$work/example.bin"
  (
    cd "$work" || exit 1
    "$bin/quodrel" example.bin example.qdl >/dev/null &&
      "$bin/unquodrel" example.qdl example.out >/dev/null
  ) || fail "the installed programs failed on example.bin"
}

# check_example_run WORKDIR ENCODER DECODER WHAT: the examples built write
# what the installed programs wrote (example_input); either may be "".
check_example_run() {
  local work=$1 encoder=$2 decoder=$3 what=$4
  if [[ -n $encoder ]]; then
    (cd "$work" && "$encoder" example.bin example-stream.qdl >/dev/null) ||
      fail "$what: $encoder failed"
    cmp -s "$work/example.qdl" "$work/example-stream.qdl" ||
      fail "$what: $(basename "$encoder")'s text differs from quodrel's"
  fi
  if [[ -n $decoder ]]; then
    (cd "$work" && "$decoder" example.qdl example-buffer.out >/dev/null) ||
      fail "$what: $decoder failed"
    cmp -s "$work/example.out" "$work/example-buffer.out" ||
      fail "$what: $(basename "$decoder")'s bytes differ from unquodrel's"
  fi
}

# check_examples EXAMPLES PREFIX LIBDIR CMAKE WORKDIR FLAGS [CXX]: the examples
# build against the library installed under PREFIX (with the C++ compiler
# CXX, if given), the C++ one through its CMake package with the shared
# and the static library, the C one through pkg-config, and write what the
# installed programs write.
check_examples() {
  local examples=$1 prefix=$2 libdir=$3 cmake=$4 work=$5 flags=$6 cxx=${7:-}
  local strict="-Wall -Wextra -pedantic -Werror $flags"
  local build=$work/examples${cxx:+-$(basename "$cxx")}
  local compiler=()
  [[ -n $cxx ]] && compiler=(-DCMAKE_CXX_COMPILER="$cxx")
  if ! PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig "$cmake" -S "$examples" -B "$build" \
         "${compiler[@]}" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$strict" \
         -DCMAKE_CXX_FLAGS="$strict" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
         >"$work/examples.log" 2>&1 ||
     ! "$cmake" --build "$build" >>"$work/examples.log" 2>&1; then
    cat "$work/examples.log"
    fail "the examples do not build against the installed library ${cxx:+with $cxx}"
    return
  fi
  [[ -f $work/example.qdl ]] || example_input "$work" "$prefix/bin"
  check_example_run "$work" "$build/encode_stream" "$build/decode_buffer" "CMake ${cxx:-}"
  check_example_run "$work" "$build/encode_stream_static" "" "CMake, static library ${cxx:-}"
  if ldd "$build/encode_stream_static" 2>/dev/null | grep libquodrel >/dev/null; then
    fail "encode_stream_static loads the shared library"
  fi
}

# check_pkg_config EXAMPLES PREFIX LIBDIR WORKDIR CC: the C example built by
# CC straight from pkg-config's flags, against the shared library and, with
# --static, into a program of its own (none when CC cannot link statically,
# as with the sanitizers), writes what unquodrel writes.
check_pkg_config() {
  local examples=$1 prefix=$2 libdir=$3 work=$4 cc=$5
  local name
  name=$(basename "$cc")
  # The shared library of a prefix of one's own is found as its user finds
  # it, through LD_LIBRARY_PATH.
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig LD_LIBRARY_PATH=$prefix/$libdir
  [[ -f $work/example.qdl ]] || example_input "$work" "$prefix/bin"
  # shellcheck disable=SC2046
  if "$cc" -std=c99 -Wall -Wextra -pedantic -Werror "$examples/decode_buffer.c" \
       $(pkg-config --cflags --libs quodrel) -o "$work/decode_buffer-$name" 2>"$work/cc.log"; then
    check_example_run "$work" "" "$work/decode_buffer-$name" "pkg-config, $name"
    ldd "$work/decode_buffer-$name" | grep 'libquodrel\.so' >/dev/null ||
      fail "pkg-config, $name: decode_buffer does not load the shared library"
  else
    cat "$work/cc.log"
    fail "pkg-config, $name: decode_buffer does not build"
  fi
  # shellcheck disable=SC2046
  if "$cc" -static -std=c99 -Wall -Wextra -pedantic -Werror "$examples/decode_buffer.c" \
       $(pkg-config --cflags --libs --static quodrel) -o "$work/decode_buffer-static-$name" \
       2>"$work/cc.log"; then
    check_example_run "$work" "" "$work/decode_buffer-static-$name" "pkg-config --static, $name"
  else
    cat "$work/cc.log"
    fail "pkg-config --static, $name: decode_buffer does not link statically"
  fi
  unset PKG_CONFIG_PATH LD_LIBRARY_PATH
}
