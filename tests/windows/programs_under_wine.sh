#!/usr/bin/env bash
# What a user of quodrel.exe and unquodrel.exe sees, under wine: the cases
# the Linux programs share run on both and must print and end the same; the
# cases of Windows' own (names, devices, links, a killed run) check what
# the Windows programs leave. Usage: programs_under_wine.sh NATIVE_BUILD
# WINDOWS_BUILD SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/run_both.sh"
begin_checks "$@"
head -c 100000 /dev/urandom >in.bin
printf 'old output\n' >old

# expect WHAT CONDITION...: one check of what a run left.
expect() {
  local what=$1
  shift
  checks=$((checks + 1))
  "$@" || fail "$what"
}

# leftovers: the new files a run made beside its outputs and left.
no_leftovers() { ! compgen -G '.*.quodrel-*' >/dev/null && ! compgen -G '*/.*.quodrel-*' >/dev/null; }

# --- the same as on Linux ---------------------------------------------------

for program in quodrel unquodrel; do
  for args in "" "in.bin" "in.bin a b"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    run_native "$program" $args
    # shellcheck disable=SC2086
    run_windows "$program" $args
    same_run "$program with arguments '$args'"
  done
  for pair in "missing.bin out" "in.bin no_such_dir/out" "in.bin in.bin" "in.bin ./in.bin" ". out"; do
    read -r input output <<<"$pair"
    run_native "$program" "$input" "$output"
    run_windows "$program" "$input" "$output"
    same_run "$program $pair"
    expect "$program $pair leaves no output" test ! -e out
  done
done

# A bad text: the message names the line, and an existing output is kept.
printf 'BAD.BIN\r\n@D93A000\r\n!!\r\n' >bad.qdl
cp old native.bin
run_native unquodrel bad.qdl native.bin
cp old windows.bin
run_windows unquodrel bad.qdl windows.bin
same_run "unquodrel on a bad line"
expect "a bad line leaves the output as it was" cmp -s old windows.bin

# An existing output is replaced whole, with nothing left beside it.
cp old native.qdl
cp old windows.qdl
run_native quodrel in.bin native.qdl
run_windows quodrel in.bin windows.qdl
same_run "quodrel over an existing output"
same_file "quodrel over an existing output" native.qdl windows.qdl
expect "a replaced output leaves no new file beside it" no_leftovers

# The standard streams, in binary: no CR added, no stop at 0x1A.
printf 'a\nb\032c\r\n' >streams.bin
"$native/quodrel" - - <streams.bin >native.qdl 2>native.err
"$wine" "$windows/quodrel.exe" - - <streams.bin >windows.qdl 2>windows.err
same_file "quodrel - -" native.qdl windows.qdl
same_file "quodrel - - report" native.err windows.err
"$native/unquodrel" - - <native.qdl >native.back 2>/dev/null
"$wine" "$windows/unquodrel.exe" - - <windows.qdl >windows.back 2>/dev/null
same_file "unquodrel - -" native.back windows.back
expect "unquodrel - - gives the bytes back" cmp -s <(head -c "$(stat -c %s streams.bin)" windows.back) streams.bin

# Names of any script, through the UTF-16 command line: the header holds
# them in UTF-8, as on Linux.
name='héllo_€_日本.bin'
cp in.bin "$name"
run_native quodrel "$name" native.qdl
run_windows quodrel "$name" windows.qdl
same_run "quodrel on $name"
same_file "quodrel on $name" native.qdl windows.qdl
run_native unquodrel windows.qdl "native_€.bin"
run_windows unquodrel windows.qdl "windows_€.bin"
same_run "unquodrel to a name of any script"
same_file "unquodrel to a name of any script" "native_€.bin" "windows_€.bin"

# A path longer than MAX_PATH (260), reached in the long form.
deep=$(printf 'directory_with_a_long_name_%02d/' $(seq 1 12))
mkdir -p "$deep"
cp in.bin "${deep}in.bin"
run_native quodrel "${deep}in.bin" "${deep}native.qdl"
run_windows quodrel "${deep}in.bin" "${deep}windows.qdl"
same_run "quodrel on a path of ${#deep} characters"
same_file "quodrel on a long path" "${deep}native.qdl" "${deep}windows.qdl"
expect "a long path leaves no new file beside it" no_leftovers

# An output with another hard link is rewritten in place: both names show
# the new text, as on Linux.
cp old native.qdl
ln -f native.qdl native.link
cp old windows.qdl
ln -f windows.qdl windows.link
run_native quodrel in.bin native.qdl
run_windows quodrel in.bin windows.qdl
same_run "quodrel over a hard-linked output"
same_file "the other hard link" native.link windows.link

# --- Windows' own -----------------------------------------------------------

# A name that differs only in case is the same file.
cp in.bin kept.bin
run_windows quodrel in.bin IN.BIN
expect "the input by another case is refused" test "$windows_status" = 1
expect "the input by another case is kept" cmp -s in.bin kept.bin

# A hard link of the input is the input.
ln -f in.bin in.link
run_windows quodrel in.bin in.link
expect "a hard link of the input is refused" test "$windows_status" = 1
expect "a hard link of the input is kept" cmp -s in.link kept.bin

# NUL is a device: written through, nothing made under its name.
run_windows quodrel in.bin NUL
expect "quodrel to NUL succeeds" test "$windows_status" = 0
expect "quodrel to NUL reports" grep -q '^Done, in: 100000,' windows.out
expect "quodrel to NUL makes no file" test ! -e NUL -a ! -e nul

# A read-only output is left as it was.
cp old readonly.qdl
chmod a-w readonly.qdl
run_windows quodrel in.bin readonly.qdl
expect "a read-only output fails the run" test "$windows_status" = 1
expect "a read-only output is named in the message" grep -q 'error opening file "readonly.qdl"' windows.out
expect "a read-only output is kept" cmp -s old readonly.qdl

# A run killed while it writes a new output leaves nothing under any name:
# the new file is marked to go with its handle.
mkfifo endless
head -c 4000000000 /dev/zero >endless &
feeder=$!
"$wine" "$windows/quodrel.exe" endless killed.qdl >/dev/null 2>&1 &
run=$!
seen=no
for _ in $(seq 1 200); do
  compgen -G '.killed.qdl.quodrel-*' >/dev/null && seen=yes && break
  sleep 0.05
done
expect "a run writes its new output beside the name" test $seen = yes
sleep 0.5
kill -KILL "$run" 2>/dev/null || true
wait "$run" 2>/dev/null || true
kill "$feeder" 2>/dev/null || true
wait "$feeder" 2>/dev/null || true
for _ in $(seq 1 100); do
  no_leftovers && break
  sleep 0.05
done
expect "a killed run leaves no output" test ! -e killed.qdl
expect "a killed run leaves no new file" no_leftovers

finish
