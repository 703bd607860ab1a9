#!/usr/bin/env bash
# Whole-program times on a ladder of file sizes, side by side: quodrel
# against `base64 -w 76` and `cat` of its input, unquodrel against
# `base64 -d` (of base64's text for the same bytes) and `cat` of its input,
# for random bytes, real executables and libraries, and plain text. Then a
# loop over many small files, one run each.
#
#   bench/ladder.sh [ROUNDS]
#
# Every command of one size and kind runs once per round, in a turn that
# moves each round, so that a slow spell of the machine falls on all of them
# alike. A small size is timed as a loop of runs (the time per run is what is
# kept); every run writes a new file, and a `sync` goes before each timed
# loop. The tables give medians over the rounds: of each command's time per
# run, and of the ratios of paired runs of one round.
#
# Settings, from the environment, besides PIN, BIN and BENCH_DIR
# (bench/common.sh); the files need about 9 times the largest size free:
#   PEER=DIR       other builds of the programs, timed in the same turns
#                  (another commit, say); a second table gives their ratios
#   SIZES="..."    sizes in KiB (default 1 64 1024 16384 65536 1048576)
#   SMALL_FILES=N  the small-file loop's count (default 2000; 0 skips it)
#   QUIET=1        before each timed loop of the size ladder: `sync`, the
#                  page cache emptied (as root), the inputs and programs read
#                  back in,
#                  so that no run pays for the write-back of an earlier
#                  gibibyte or for memory others filled, and every size
#                  starts from the same state
#
# Needs only bash, coreutils and awk; nothing is installed. The results stay
# in results.tsv for bench/charts.sh.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_pin "$@"

rounds=${1:-5}
bin=$(bench_programs quodrel unquodrel)
work=$(bench_work ladder)
sizes=(${SIZES:-1 64 1024 16384 65536 1048576})
small_files=${SMALL_FILES:-2000}
kinds=(random binaries text)
results=$work/results.tsv

# --- inputs ---------------------------------------------------------------

largest_kib() { printf '%s\n' "${sizes[@]}" | sort -n | tail -n 1; }

# One source file per kind as large as the largest size; each size is its
# prefix.
make_sources() {
  local bytes=$(($(largest_kib) * 1024)) kind
  for kind in "${kinds[@]}"; do
    bench_input "$kind" "$work/$kind.src" "$bytes"
  done
}

# The inputs of one size: the bytes, and each encoder's text of them.
make_inputs() {
  local kind=$1 kib=$2
  head -c $((kib * 1024)) "$work/$kind.src" >"$work/in.bin"
  "$bin/quodrel" "$work/in.bin" "$work/in.qdl" >/dev/null
  base64 -w 76 "$work/in.bin" >"$work/in.b64"
}

# --- timing ---------------------------------------------------------------

# The commands, by name: each converts or copies the input named by $1
# (the bytes $1.bin, quodrel's text $1.qdl, base64's $1.b64) into the new
# file $2.
run_cat_bytes() { cat "$1.bin" >"$2"; }
run_base64() { base64 -w 76 "$1.bin" >"$2"; }
run_quodrel() { "$bin/quodrel" "$1.bin" "$2" >/dev/null; }
run_cat_text() { cat "$1.qdl" >"$2"; }
run_base64_d() { base64 -d "$1.b64" >"$2"; }
run_unquodrel() { "$bin/unquodrel" "$1.qdl" "$2" >/dev/null; }
run_quodrel_peer() { "$PEER/quodrel" "$1.bin" "$2" >/dev/null; }
run_unquodrel_peer() { "$PEER/unquodrel" "$1.qdl" "$2" >/dev/null; }
commands=(cat_bytes base64 quodrel cat_text base64_d unquodrel)
if [[ -n ${PEER:-} ]]; then
  commands+=(quodrel_peer unquodrel_peer)
fi

# Runs of one command per timed loop: enough for some 50 ms or more.
runs_for() {
  local kib=$1
  if ((kib <= 64)); then echo 60
  elif ((kib <= 1024)); then echo 20
  elif ((kib <= 16384)); then echo 4
  elif ((kib <= 65536)); then echo 2
  else echo 1
  fi
}

# With QUIET, before a timed loop: nothing dirty, nothing cached but the
# inputs $@ and the programs: one run of every command on a small file
# reads back each program and the libraries it loads, which would
# otherwise fall on the timed loop and weigh on large programs most.
quiet_page_cache() {
  sync
  echo 1 >/proc/sys/vm/drop_caches 2>/dev/null || true
  cat "$@" >/dev/null
  if [[ ! -f $work/warm.b64 ]]; then
    head -c 4096 "$work/random.src" >"$work/warm.bin"
    "$bin/quodrel" "$work/warm.bin" "$work/warm.qdl" >/dev/null
    base64 -w 76 "$work/warm.bin" >"$work/warm.b64"
  fi
  local command
  for command in "${commands[@]}"; do
    "run_$command" "$work/warm" "$work/warm.out"
  done
  rm -f "$work/warm.out"
}

# Seconds for $2 runs of command $1, each into a new file, divided by $4.
# The input of run i is named by the printf pattern $3 (with %d for i, or
# none for the same input every run).
time_runs() {
  local command=$1 runs=$2 pattern=$3 divisor=$4 i input
  mkdir -p "$work/out"
  if [[ -n ${QUIET:-} && $pattern != *%d* ]]; then
    quiet_page_cache "$pattern.bin" "$pattern.qdl" "$pattern.b64"
  fi
  sync
  local start=$EPOCHREALTIME
  for ((i = 0; i < runs; i++)); do
    printf -v input "$pattern" "$i"
    "run_$command" "$input" "$work/out/$i"
  done
  local end=$EPOCHREALTIME
  rm -rf "$work/out"
  awk -v s="$start" -v e="$end" -v n="$divisor" 'BEGIN { printf "%.9f\n", (e - s) / n }'
}

time_ladder() {
  local kib kind round index
  for kib in "${sizes[@]}"; do
    local runs
    runs=$(runs_for "$kib")
    for kind in "${kinds[@]}"; do
      make_inputs "$kind" "$kib"
      for ((round = 0; round < rounds; round++)); do
        for ((index = 0; index < ${#commands[@]}; index++)); do
          local command=${commands[(index + round) % ${#commands[@]}]}
          printf '%s\t%s\t%d\t%s\t%s\n' "$kind" "$kib" "$round" "$command" \
            "$(time_runs "$command" "$runs" "$work/in" "$runs")" >>"$results"
        done
      done
    done
  done
  rm -f "$work/in.bin" "$work/in.qdl" "$work/in.b64"
}

# --- many small files -----------------------------------------------------

# Files of 1 to 16 KiB cut from the three kinds in turn, with their texts.
make_small_files() {
  local dir=$work/small i
  rm -rf "$dir"
  mkdir -p "$dir"
  RANDOM=14
  for ((i = 0; i < small_files; i++)); do
    local kind=${kinds[i % 3]} size=$((1024 + (RANDOM * 32768 + RANDOM) % (15 * 1024 + 1)))
    local skip=$(((RANDOM * 32768 + RANDOM) % 4096))
    head -c $((skip * 16 + size)) "$work/$kind.src" | tail -c "$size" >"$dir/$i.bin"
    "$bin/quodrel" "$dir/$i.bin" "$dir/$i.qdl" >/dev/null
    base64 -w 76 "$dir/$i.bin" >"$dir/$i.b64"
  done
}

time_small() {
  local round index
  make_small_files
  for ((round = 0; round < rounds; round++)); do
    for ((index = 0; index < ${#commands[@]}; index++)); do
      local command=${commands[(index + round) % ${#commands[@]}]}
      printf 'files\t%s\t%d\t%s\t%s\n' "$small_files" "$round" "$command" \
        "$(time_runs "$command" "$small_files" "$work/small/%d" 1)" >>"$results"
    done
  done
  rm -rf "$work/small"
}

# --- results --------------------------------------------------------------

# The awk both tables start with: a median of a list of numbers, and the
# results read into t[kind and size, round, command], with the kinds and
# sizes in order[1..n] and their rounds in rounds[].
results_awk=$bench_median_awk'
  {
    key = $1 SUBSEP $2; t[key, $3, $4] = $5
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
    if ($3 + 1 > rounds[key]) rounds[key] = $3 + 1
  }
'

# Medians over the rounds: times per run, and the paired ratios.
summarise() {
  awk -F'\t' "$results_awk"'
    function ms(s) { return sprintf("%.3f", s * 1000) }
    END {
      print "| kind | size KiB | cat | quodrel | base64 -w 76 | q / b64 | q / cat | cat text | unquodrel | base64 -d | u / b64 -d | u / cat |"
      print "|---|---|---|---|---|---|---|---|---|---|---|---|"
      for (k = 1; k <= n; k++) {
        key = order[k]; split(key, p, SUBSEP)
        c = q = b = ct = u = d = rqb = rqc = rud = ruc = ""
        for (r = 0; r < rounds[key]; r++) {
          c = c " " t[key, r, "cat_bytes"]; q = q " " t[key, r, "quodrel"]
          b = b " " t[key, r, "base64"]; ct = ct " " t[key, r, "cat_text"]
          u = u " " t[key, r, "unquodrel"]; d = d " " t[key, r, "base64_d"]
          rqb = rqb " " t[key, r, "quodrel"] / t[key, r, "base64"]
          rqc = rqc " " t[key, r, "quodrel"] / t[key, r, "cat_bytes"]
          rud = rud " " t[key, r, "unquodrel"] / t[key, r, "base64_d"]
          ruc = ruc " " t[key, r, "unquodrel"] / t[key, r, "cat_text"]
        }
        printf "| %s | %s | %s | %s | %s | %.2f | %.2f | %s | %s | %s | %.2f | %.2f |\n",
          p[1], p[2], ms(median(c)), ms(median(q)), ms(median(b)), median(rqb), median(rqc),
          ms(median(ct)), ms(median(u)), ms(median(d)), median(rud), median(ruc)
        if (p[1] != "files") {
          kinds[p[1]] = 1
          per_byte[p[1], p[2], "q"] = median(q) / p[2]; per_byte[p[1], p[2], "u"] = median(u) / p[2]
        }
      }
      print ""
      print "Times in ms per run (for files: ms for the whole loop). Time per byte, 16 MiB against 1 GiB:"
      for (kind in kinds) if ((kind, 16384, "q") in per_byte && (kind, 1048576, "q") in per_byte) {
        printf "  %s: quodrel %.2f, unquodrel %.2f\n", kind,
          per_byte[kind, 16384, "q"] / per_byte[kind, 1048576, "q"],
          per_byte[kind, 16384, "u"] / per_byte[kind, 1048576, "u"]
      }
    }' "$results"
}

# Medians over the rounds of the paired ratios of BIN's programs to PEER's.
summarise_peer() {
  awk -F'\t' "$results_awk"'
    END {
      print ""
      print "Against PEER, medians of paired ratios:"
      print ""
      print "| kind | size KiB | quodrel / peer | unquodrel / peer | peer q / cat | peer u / cat |"
      print "|---|---|---|---|---|---|"
      for (k = 1; k <= n; k++) {
        key = order[k]; split(key, p, SUBSEP)
        rq = ru = pq = pu = ""
        for (r = 0; r < rounds[key]; r++) {
          rq = rq " " t[key, r, "quodrel"] / t[key, r, "quodrel_peer"]
          ru = ru " " t[key, r, "unquodrel"] / t[key, r, "unquodrel_peer"]
          pq = pq " " t[key, r, "quodrel_peer"] / t[key, r, "cat_bytes"]
          pu = pu " " t[key, r, "unquodrel_peer"] / t[key, r, "cat_text"]
        }
        printf "| %s | %s | %.2f | %.2f | %.2f | %.2f |\n", p[1], p[2], median(rq), median(ru),
          median(pq), median(pu)
      }
    }' "$results"
}

: >"$results"
make_sources
bench_heading "$rounds rounds" | tee "$work/heading"
time_ladder
if ((small_files > 0)); then
  time_small
fi
rm -f "$work"/*.src
summarise
if [[ -n ${PEER:-} ]]; then
  summarise_peer
fi
