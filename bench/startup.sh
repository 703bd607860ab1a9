#!/usr/bin/env bash
# What a run of an empty file costs: builds of quodrel against `true`, `cat`
# and `base64 -w 76`, side by side. For each command, in rounds that move
# the order each time, `perf stat` times RUNS runs (each into a new file);
# the table has the medians over the rounds of the mean CPU time and wall
# time per run, the page faults of a run, and its system calls (strace).
#
#   bench/startup.sh [ROUNDS [RUNS]] -- NAME=DIR...
#
# Each NAME=DIR is a build of quodrel to time (DIR/quodrel). Installs perf
# and strace when they are missing; PIN as bench/common.sh has it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_pin "$@"
bench_need perf=linux-perf strace=strace

rounds=${1:-5}
runs=${2:-200}
while (($#)) && [[ $1 != -- ]]; do shift; done
shift || true
builds=("$@")
work=$(bench_work startup)
rm -f "$work/cpu" "$work/wall"
: >"$work/empty"

# Each runs through sh, so that all pay the same for the redirection.
names=(true cat base64)
declare -A command=([true]='exec true' [cat]='exec cat empty >"out.$$"'
  [base64]='exec base64 -w 76 empty >"out.$$"')
for build in "${builds[@]}"; do
  name=${build%%=*}
  names+=("$name")
  command[$name]="exec ${build#*=}/quodrel empty \"out.\$\$\" >/dev/null"
done

cd "$work"
for ((round = 0; round < rounds; round++)); do
  for ((index = 0; index < ${#names[@]}; index++)); do
    name=${names[(index + round) % ${#names[@]}]}
    perf stat -x, -e task-clock,page-faults -r "$runs" sh -c "${command[$name]}" 2>"$work/stat" >/dev/null
    rm -f out.*
    awk -F, -v name="$name" '$3 == "task-clock" { cpu = $1 } $3 == "page-faults" { faults = $1 }
      END { printf "%s %s %s\n", name, cpu, faults }' "$work/stat" >>"$work/cpu"
    start=$EPOCHREALTIME
    for ((i = 0; i < runs; i++)); do sh -c "${command[$name]}"; done
    end=$EPOCHREALTIME
    rm -f out.*
    awk -v name="$name" -v s="$start" -v e="$end" -v n="$runs" \
      'BEGIN { printf "%s %.6f\n", name, (e - s) * 1000 / n }' >>"$work/wall"
  done
done

calls_of() {
  strace -f -c -o "$work/calls" sh -c "${command[$1]}" >/dev/null 2>&1 || true
  rm -f out.*
  awk '$NF == "total" { print $4 }' "$work/calls"
}

bench_heading "$rounds rounds of $runs runs"
echo
echo "| command | CPU ms per run | wall ms per run | page faults | system calls |"
echo "|---|---|---|---|---|"
for name in "${names[@]}"; do
  awk -v name="$name" -v calls="$(calls_of "$name")" "$bench_median_awk"'
    FILENAME ~ /cpu$/ && $1 == name { cpu = cpu " " $2; faults = faults " " $3 }
    FILENAME ~ /wall$/ && $1 == name { wall = wall " " $2 }
    END { printf "| %s | %.3f | %.3f | %d | %s |\n", name, median(cpu), median(wall), median(faults), calls }
  ' "$work/cpu" "$work/wall"
done
echo
echo "Every command runs through sh -c (for its redirection); its figures include"
echo "the shell's, which are those of true."
