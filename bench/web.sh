#!/usr/bin/env bash
# The page against the native programs, side by side in one run: 64 MiB of
# random bytes and of real binaries encoded, and their texts decoded, in
# the page in headless Chromium (file in, result out) and by quodrel and
# unquodrel (file to file), in interleaved rounds, once on all processors
# and once pinned to two (taskset). Prints the medians and the median of
# the rounds' ratios, page ÷ native.
#
#   bench/web.sh [SIZE_MIB] [ROUNDS]       (defaults: 64, 7)
#
# PIN=2,3 chooses the two processors. It builds the programs in build/ and
# the page in build-web/ (emscripten), and needs Chromium and the page
# tests' node packages (npm ci in web/tests). The files go to
# build-web/bench (WEB_BENCH_DIR to move them), about 3.5 times SIZE_MIB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-64}
rounds=${2:-7}
pin=${PIN:-2,3}
work=${WEB_BENCH_DIR:-$root/build-web/bench}

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j 4 --target quodrel unquodrel >/dev/null
(cd "$root" && cmake --preset web >/dev/null && cmake --build build-web -j 4 >/dev/null)

bench() {
  "$@" node "$root/bench/web.mjs" --page "$root/build-web/page" --native "$root/build" \
    --work "$work" --size "$size_mib" --rounds "$rounds" --label "$label"
}
label="all processors" bench env
label="pinned to $pin" bench taskset -c "$pin"
