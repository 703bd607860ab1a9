#!/usr/bin/env bash
# Encodes inputs of SIZE_MIB mebibytes (random bytes, executables and
# libraries, zero bytes) with quodrel and with its peers, side by side in one
# hyperfine run per input, file to file in one directory, and prints the
# times, the ratios and quodrel's peak memory; throughput.dat keeps the
# input rates for bench/charts.sh.
#
#   bench/compare.sh SIZE_MIB [RUNS]
#
# PIN and BIN as bench/common.sh has them. Installs what is missing
# (hyperfine, uuencode, GNU time) with apt-get. The files need about 8.5
# times SIZE_MIB of free space.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_pin "$@"

size_mib=${1:?usage: bench/compare.sh SIZE_MIB [RUNS]}
runs=${2:-5}
kinds=(random binaries zeros)
bench_need hyperfine=hyperfine uuencode=sharutils /usr/bin/time=time
bin=$(bench_programs quodrel)
work=$(bench_work compare)

make_inputs() {
  local kind
  for kind in "${kinds[@]}"; do
    bench_input "$kind" "$work/$kind" $((size_mib * 1024 * 1024))
  done
  sync
}

# Peak resident memory of quodrel in KiB.
peak_rss() {
  /usr/bin/time -f %M "$bin/quodrel" "$1" "$work/rss.out" 2>&1 >/dev/null | tail -n 1
  rm -f "$work/rss.out"
}

compare_input() {
  local kind=$1
  cd "$work"
  # Every command writes a new file: replacing an existing one costs each
  # of them the freeing of its old pages.
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare 'rm -f out.*; sync' \
    --export-csv "$work/$kind.csv" \
    -n cat "cat $kind > out.cat" \
    -n quodrel "'$bin/quodrel' $kind out.qdl" \
    -n base64 "base64 -w 76 $kind > out.b64" \
    -n uuencode "uuencode $kind $kind > out.uu" >"$work/$kind.log"
  rm -f out.*
}

# Median seconds of one command in an input's CSV (command,mean,stddev,median,...).
median_of() {
  awk -F, -v name="$2" '$1 == name { print $4 }' "$work/$1.csv"
}

print_results() {
  local bytes=$((size_mib * 1024 * 1024))
  printf '| input | cat | quodrel | base64 -w 76 | uuencode | quodrel / cat | base64 / quodrel | uuencode / quodrel | quodrel MB/s | peak RSS |\n'
  printf '|---|---|---|---|---|---|---|---|---|---|\n'
  : >"$work/throughput.dat"
  for kind in "${kinds[@]}"; do
    local c q b u
    c=$(median_of "$kind" cat)
    q=$(median_of "$kind" quodrel)
    b=$(median_of "$kind" base64)
    u=$(median_of "$kind" uuencode)
    awk -v kind="$kind" -v c="$c" -v q="$q" -v b="$b" -v u="$u" -v bytes="$bytes" \
      -v rss="$(peak_rss "$work/$kind")" 'BEGIN {
        printf "| %s | %.3f s | %.3f s | %.3f s | %.3f s | %.2f | %.2f | %.2f | %.0f | %d KiB |\n",
               kind, c, q, b, u, q / c, b / q, u / q, bytes / q / 1e6, rss }'
    awk -v kind="$kind" -v c="$c" -v q="$q" -v b="$b" -v u="$u" -v bytes="$bytes" 'BEGIN {
        printf "%s %.1f %.1f %.1f %.1f\n", kind, bytes / c / 1e6, bytes / q / 1e6,
               bytes / b / 1e6, bytes / u / 1e6 }' >>"$work/throughput.dat"
  done
  head -c $((1024 * 1024)) "$work/random" >"$work/small"
  echo
  echo "Peak RSS of quodrel for 1 MiB of random bytes: $(peak_rss "$work/small") KiB"
  rm -f "$work/small"
}

make_inputs
for kind in "${kinds[@]}"; do
  compare_input "$kind"
done
bench_heading "${size_mib} MiB inputs, median of $runs runs" | tee "$work/heading"
echo
print_results
for kind in "${kinds[@]}"; do
  rm -f "$work/$kind"
done
