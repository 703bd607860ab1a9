#!/usr/bin/env bash
# Draws the charts of the bench scripts' last results, one PNG for each
# folder under BENCH_DIR (default build/bench-results) that holds them, named after
# the folder: ladder.sh's ratios to `cat` per size, compare.sh's input
# rates, decode.sh's rates of data. The charts go to CHARTS_DIR (default
# build/charts); with --release they are also copied into docs/, where a
# release's figures are kept. Installs gnuplot when it is missing.
#
#   bench/charts.sh [--release]
set -euo pipefail
source "$(dirname "$0")/common.sh"

bench=${BENCH_DIR:-$bench_root/build/bench-results}
charts=${CHARTS_DIR:-$bench_root/build/charts}
release=${1:-}
bench_need gnuplot=gnuplot-nox
mkdir -p "$charts"

# The line above a script's tables, as the chart's subtitle.
heading_of() {
  cat "$1/heading" 2>/dev/null || basename "$1"
}

# The median over the rounds of each ratio to `cat` of the same input, per
# kind and size, from ladder.sh's results.tsv: kind, size and the ratios of
# quodrel, base64 -w 76, unquodrel and base64 -d, one line each.
ladder_ratios() {
  awk -F'\t' "$bench_median_awk"'
    $1 != "files" { t[$1, $2, $3, $4] = $5; k[$1 SUBSEP $2] = 1; if ($3 + 1 > r) r = $3 + 1 }
    END {
      split("quodrel cat_bytes base64 cat_bytes unquodrel cat_text base64_d cat_text", c, " ")
      for (key in k) {
        split(key, p, SUBSEP)
        printf "%s %s", p[1], p[2]
        for (i = 1; i <= 8; i += 2) {
          list = ""
          for (j = 0; j < r; j++) list = list " " t[p[1], p[2], j, c[i]] / t[p[1], p[2], j, c[i + 1]]
          printf " %.3f", median(list)
        }
        printf "\n"
      }
    }' "$1/results.tsv" | sort -k1,1 -k2,2n
}

draw_ladder() {
  local dir=$1 out=$2 kind
  ladder_ratios "$dir" >"$dir/chart.dat"
  for kind in random binaries text; do
    grep "^$kind " "$dir/chart.dat" >"$dir/chart-$kind.dat" || true
  done
  gnuplot <<EOF
set terminal pngcairo size 1200,420 font "sans,10"
set output "$out"
set multiplot layout 1,3 title "Time per run against cat of the same input\n$(heading_of "$dir")"
set logscale x 2
set xtics ("1K" 1, "64K" 64, "1M" 1024, "16M" 16384, "64M" 65536, "1G" 1048576)
set xlabel "file size"
set ylabel "time / time of cat"
set grid
set yrange [0:*]
set key top left
do for [kind in "random binaries text"] {
  set title kind
  plot "$dir/chart-".kind.".dat" using 2:3 with linespoints title "quodrel", \
       "" using 2:4 with linespoints title "base64 -w 76", \
       "" using 2:5 with linespoints title "unquodrel", \
       "" using 2:6 with linespoints title "base64 -d"
}
unset multiplot
EOF
}

# A clustered bar chart of DATA: one group of bars per line, the first
# column its label, then one bar per title given.
draw_bars() {
  local data=$1 out=$2 title=$3 ylabel=$4
  shift 4
  local plot="\"$data\" using 2:xtic(1) title \"$1\"" column=3 name
  shift
  for name in "$@"; do
    plot+=", \"\" using $column title \"$name\""
    column=$((column + 1))
  done
  gnuplot <<EOF
set terminal pngcairo size 900,480 font "sans,10"
set output "$out"
set title "$title"
set ylabel "$ylabel"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set key below
set yrange [0:*]
plot $plot
EOF
}

drawn=()
for dir in "$bench"/*/; do
  dir=${dir%/}
  out=$charts/$(basename "$dir").png
  if [[ -s $dir/results.tsv ]]; then
    draw_ladder "$dir" "$out"
  elif [[ -s $dir/throughput.dat ]]; then
    draw_bars "$dir/throughput.dat" "$out" "Input throughput, file to file\n$(heading_of "$dir")" \
      "MB of input per second" cat quodrel "base64 -w 76" uuencode
  elif [[ -s $dir/decode-times.dat ]]; then
    names=("cat of the text" unquodrel "base64 -d")
    (($(awk '!/^#/ { print NF; exit }' "$dir/decode-times.dat") > ${#names[@]} + 1)) &&
      names+=("unquodrel of BASELINE")
    draw_bars "$dir/decode-times.dat" "$out" "Decoding, file to file\n$(heading_of "$dir")" \
      "MiB/s of data" "${names[@]}"
  else
    continue
  fi
  drawn+=("$out")
done

if ((${#drawn[@]} == 0)); then
  echo "no results under $bench: run bench/ladder.sh, compare.sh or decode.sh first" >&2
  exit 1
fi
printf 'chart: %s\n' "${drawn[@]}"
if [[ $release == --release ]]; then
  cp "${drawn[@]}" "$bench_root/docs/"
  echo "copied into docs/"
fi
