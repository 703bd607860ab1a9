#!/usr/bin/env bash
# Encodes inputs of SIZE_MIB mebibytes (random bytes, executables and
# libraries, zero bytes) with quodrel and with its peers, side by side in one
# hyperfine run per input, file to file in one directory, and prints the
# times, the ratios and quodrel's peak memory. Writes docs/throughput.png.
#
#   bench/compare.sh SIZE_MIB [RUNS]
#
# CPUS=N runs every command on the first N processors only (taskset), to
# see how the tools compare on a machine with that many; the chart is then
# docs/throughput-Ncpus.png.
#
# Installs what is missing (hyperfine, uuencode, gnuplot, GNU time) with
# apt-get. The inputs and outputs go to build/compare (COMPARE_DIR to move
# them), which needs about 8.5 times SIZE_MIB of free space.
set -euo pipefail

size_mib=${1:?usage: bench/compare.sh SIZE_MIB [RUNS]}
runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${COMPARE_DIR:-$root/build/compare}
chart=$root/docs/throughput.png
pin=""
if [[ -n ${CPUS:-} ]]; then
  pin="taskset -c 0-$((CPUS - 1)) "
  chart=$root/docs/throughput-${CPUS}cpus.png
fi

install_missing() {
  local packages=()
  command -v hyperfine >/dev/null || packages+=(hyperfine)
  command -v uuencode >/dev/null || packages+=(sharutils)
  command -v gnuplot >/dev/null || packages+=(gnuplot-nox)
  [[ -x /usr/bin/time ]] || packages+=(time)
  command -v cmake >/dev/null || packages+=(cmake)
  command -v g++ >/dev/null || packages+=(g++)
  if ((${#packages[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${packages[@]}"
  fi
}

build_quodrel() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target quodrel >/dev/null
}

make_inputs() {
  local bytes=$((size_mib * 1024 * 1024))
  mkdir -p "$work"
  head -c "$bytes" /dev/urandom >"$work/random"
  # Real binaries: regular files from /usr/bin and /usr/lib, in a fixed
  # order, concatenated until the size is reached.
  find /usr/bin /usr/lib -type f -size +0 -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c "$bytes" >"$work/binaries" || true
  if (($(stat -c %s "$work/binaries") < bytes)); then
    echo "not enough binaries in /usr/bin and /usr/lib for $size_mib MiB" >&2
    exit 1
  fi
  # Written out, not sparse: every block is on the disk like any input.
  head -c "$bytes" /dev/zero >"$work/zeros"
  sync
}

# Peak resident memory of quodrel in KiB.
peak_rss() {
  ${pin}/usr/bin/time -f %M "$root/build/quodrel" "$1" "$work/rss.out" 2>&1 >/dev/null | tail -n 1
  rm -f "$work/rss.out"
}

compare_input() {
  local kind=$1
  cd "$work"
  # Every command writes a new file: replacing an existing one costs each
  # of them the freeing of its old pages.
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare 'rm -f out.*; sync' \
    --export-csv "$work/$kind.csv" \
    -n cat "${pin}cat $kind > out.cat" \
    -n quodrel "${pin}'$root/build/quodrel' $kind out.qdl" \
    -n base64 "${pin}base64 -w 76 $kind > out.b64" \
    -n uuencode "${pin}uuencode $kind $kind > out.uu" >"$work/$kind.log"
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
  for kind in random binaries zeros; do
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

draw_chart() {
  mkdir -p "$(dirname "$chart")"
  gnuplot <<EOF
set terminal pngcairo size 900,500 font "sans,11"
set output "$chart"
set title "Input throughput, ${size_mib} MiB file to file (median of $runs runs)${CPUS:+, on $CPUS CPUs}"
set ylabel "MB of input per second"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key outside top center horizontal
set yrange [0:*]
plot "$work/throughput.dat" using 2:xtic(1) title "cat", \
     "" using 3 title "quodrel", \
     "" using 4 title "base64 -w 76", \
     "" using 5 title "uuencode"
EOF
}

install_missing
build_quodrel
make_inputs
for kind in random binaries zeros; do
  compare_input "$kind"
done
cpus="$(nproc) CPUs"
[[ -z $pin ]] || cpus="every command on $CPUS of $(nproc) CPUs"
echo "quodrel $(git -C "$root" rev-parse --short HEAD), $(date -u '+%Y-%m-%d %H:%M UTC'), $cpus," \
  "$(lscpu | sed -n 's/^Model name: *//p'), ${size_mib} MiB inputs, median of $runs runs"
echo
print_results
draw_chart
echo "Chart: $chart"
rm -f "$work/random" "$work/binaries" "$work/zeros"
