#!/usr/bin/env bash
# Encoding of large files, side by side: quodrel against `cat` of its input,
# `cat` of its own text and another build of it (PEER), on real executables
# and libraries, random bytes, text and zeros; the figures of quodrel's
# encoding in parts, which uses every processor the program may use.
#
#   PEER=DIR bench/encode_parts.sh [ROUNDS]
#
# Every command of one size and kind runs once per round, in a turn that
# moves each round, each run writing a new file that is removed before the
# next; the table gives the medians over the rounds of each command's time
# and of the ratios of runs paired in one round.
#
# Settings, from the environment, besides PIN, BIN and BENCH_DIR
# (bench/common.sh); the files need about 4 times the largest size free:
#   PEER=DIR      the build compared with (DIR/quodrel): the one before, say
#   SIZES="..."   sizes in MiB (default 64 256 1024)
#   KINDS="..."   of binaries random text zeros (default all four)
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_pin "$@"

rounds=${1:-5}
bin=$(bench_programs quodrel)
peer=${PEER:?PEER=DIR names the build to compare with}
work=$(bench_work encode_parts)
sizes=(${SIZES:-64 256 1024})
kinds=(${KINDS:-binaries random text zeros})

# ms_of COMMAND...: the wall time of one run in milliseconds.
ms_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000" | bc
}

run_cat() { cat "$1" >"$2"; }
run_quodrel() { "$1" "$2" "$3"; }

# One command of the four, by its number, writing `out`.
time_command() {
  local n=$1 out=$2
  case $n in
    0) ms_of run_cat "$work/in.bin" "$out" ;;
    1) ms_of run_cat "$work/text" "$out" ;;
    2) ms_of run_quodrel "$bin/quodrel" "$work/in.bin" "$out" ;;
    3) ms_of run_quodrel "$peer/quodrel" "$work/in.bin" "$out" ;;
  esac
  rm -f "$out"
}

bench_need bc=bc
bench_heading "encoding side by side, $rounds rounds, peer $peer"
echo "processors the program may use: $(nproc)"
echo
echo "| size | kind | cat ms | cat of text ms | quodrel ms | peer ms | q / cat of text | q / cat | q / peer |"
echo "|---|---|---|---|---|---|---|---|---|"
for mib in "${sizes[@]}"; do
  for kind in "${kinds[@]}"; do
    bench_input "$kind" "$work/in.bin" $((mib << 20))
    "$peer/quodrel" "$work/in.bin" "$work/text" >/dev/null
    "$bin/quodrel" "$work/in.bin" "$work/check" >/dev/null
    if ! cmp -s "$work/text" "$work/check"; then
      echo "$kind $mib MiB: the texts differ" >&2
      exit 1
    fi
    rm -f "$work/check"
    declare -a times=("" "" "" "") text_ratio=() cat_ratio=() peer_ratio=()
    for ((round = 0; round < rounds; round++)); do
      declare -a t=()
      for ((i = 0; i < 4; i++)); do
        n=$(((i + round) % 4))
        t[n]=$(time_command "$n" "$work/out")
      done
      for n in 0 1 2 3; do times[n]+=" ${t[n]}"; done
      text_ratio+=("$(echo "scale=4; ${t[2]} / ${t[1]}" | bc)")
      cat_ratio+=("$(echo "scale=4; ${t[2]} / ${t[0]}" | bc)")
      peer_ratio+=("$(echo "scale=4; ${t[2]} / ${t[3]}" | bc)")
    done
    awk -v size="$mib MiB" -v kind="$kind" -v c="${times[0]}" -v ct="${times[1]}" \
      -v q="${times[2]}" -v p="${times[3]}" -v rt="${text_ratio[*]}" -v rc="${cat_ratio[*]}" \
      -v rp="${peer_ratio[*]}" "$bench_median_awk"'
      BEGIN {
        printf "| %s | %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f |\n", size, kind,
          median(c), median(ct), median(q), median(p), median(rt), median(rc), median(rp)
      }'
    rm -f "$work/in.bin" "$work/text"
  done
done
