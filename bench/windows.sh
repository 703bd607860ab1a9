#!/usr/bin/env bash
# What the Windows port costs: quodrel.exe and unquodrel.exe under wine
# against the Linux programs on the same files (binaries, 1 MiB and
# 64 MiB), side by side in one hyperfine run each. Beside them, what wine
# costs of its own: a program's start (quodrel without arguments, printing
# its usage, on each side), and a plain copy of the text quodrel writes
# (cat on Linux, bench/windows_copy.c under wine).
#
#   bench/windows.sh [RUNS]
#
# The Linux programs from BIN (default: a Release build in build/), the
# Windows ones from WINBIN (default: build-windows/, built first with the
# windows preset). PIN as bench/common.sh has it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_pin "$@"
bench_need hyperfine=hyperfine

runs=${1:-10}
bin=$(bench_programs quodrel unquodrel)
if [[ -z ${WINBIN:-} ]]; then
  (cd "$bench_root" && cmake --preset windows >/dev/null && cmake --build build-windows -j "$(nproc)" \
    --target quodrel unquodrel >/dev/null)
  WINBIN=$bench_root/build-windows
fi
wine=$bench_root/cmake/wine_run.sh
export QUODREL_WINEPREFIX=${QUODREL_WINEPREFIX:-$WINBIN/wine-prefix}
work=$(bench_work windows)
cd "$work"
x86_64-w64-mingw32-gcc-posix -O2 -municode -static "$bench_root/bench/windows_copy.c" -o copy.exe
"$wine" "$WINBIN/quodrel.exe" >/dev/null 2>&1 || true  # the prefix, made once

bench_heading "$runs runs a command"
for size in 1 64; do
  [[ -f in_$size ]] || bench_input binaries "in_$size" $((size << 20))
  "$bin/quodrel" "in_$size" "text_$size" >/dev/null
  hyperfine -N -w 2 -r "$runs" -i --export-markdown "encode_$size.md" \
    -n "linux start" "$bin/quodrel" \
    -n "wine start" "$wine $WINBIN/quodrel.exe" \
    -n "linux copy of the text" "cp text_$size copy_linux" \
    -n "wine copy.exe of the text" "$wine ./copy.exe text_$size copy_wine" \
    -n "linux quodrel ${size} MiB" "$bin/quodrel in_$size out_linux" \
    -n "wine quodrel.exe ${size} MiB" "$wine $WINBIN/quodrel.exe in_$size out_wine" \
    -n "linux unquodrel ${size} MiB" "$bin/unquodrel text_$size back_linux" \
    -n "wine unquodrel.exe ${size} MiB" "$wine $WINBIN/unquodrel.exe text_$size back_wine" \
    >/dev/null
  cmp out_linux out_wine && cmp back_linux back_wine
  cat "encode_$size.md"
  echo
done
