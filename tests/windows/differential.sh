#!/usr/bin/env bash
# quodrel.exe and unquodrel.exe under wine against the Linux programs, on
# the same inputs: the fuzz seeds (the encoder's as inputs, the decoder's
# as texts, bad ones among them), files of every kind and size around the
# line and chunk bounds, and the texts quodrel makes of them. Each run must
# give the same bytes, the same report or message, and the same status.
# Usage: differential.sh NATIVE_BUILD WINDOWS_BUILD SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/run_both.sh"
begin_checks "$@"

# Inputs: the seeds, then made ones. Sizes cross a body line (57 bytes),
# the readers' chunks and the writers' (1 MiB and more).
mkdir inputs
cp "$source"/fuzz/corpus/encoder/* inputs/
for size in 0 1 2 56 57 58 1000 65536 1048575 1048577 3145728; do
  head -c "$size" /dev/urandom >"inputs/random_$size"
  head -c "$size" /dev/zero >"inputs/zeros_$size"
done
# Zero runs among data, and a real program.
head -c 200000 /dev/urandom | tr '\001-\077' '\000' >inputs/mixed_runs
cp "$native/quodrel" inputs/linux_program

for input in inputs/*; do
  name=${input#inputs/}
  run_native quodrel "$input" "native_$name.qdl"
  run_windows quodrel "$input" "windows_$name.qdl"
  same_run "quodrel $name"
  same_file "quodrel $name" "native_$name.qdl" "windows_$name.qdl"
  # The text back, by each program: the bytes with the zeros the format
  # may add at their end, the same on both.
  run_native unquodrel "native_$name.qdl" "native_$name.back"
  run_windows unquodrel "native_$name.qdl" "windows_$name.back"
  same_run "unquodrel $name"
  same_file "unquodrel $name" "native_$name.back" "windows_$name.back"
  rm -f "native_$name.qdl" "windows_$name.qdl" "native_$name.back" "windows_$name.back"
done

# Texts, good and bad: the same bytes, or the same bad line.
for text in "$source"/fuzz/corpus/decoder/*; do
  name=$(basename "$text")
  cp "$text" text.qdl
  run_native unquodrel text.qdl native.bin
  run_windows unquodrel text.qdl windows.bin
  same_run "unquodrel seed $name"
  same_file "unquodrel seed $name" native.bin windows.bin
  rm -f native.bin windows.bin
done

finish
