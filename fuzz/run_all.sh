#!/usr/bin/env bash
# fuzz/run_all.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR for
# SECONDS from its committed seeds (corpus/NAME/ beside this script feeds
# BUILD_DIR/NAME_fuzz). New inputs go to a scratch corpus in BUILD_DIR, never
# into the seeds. A crash, a failed check, a hang or a leak stops it with a
# non-zero status and leaves the input that did it in BUILD_DIR/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
mkdir -p "$build/artifacts"
for seeds in "$here"/corpus/*/; do
  name="$(basename "$seeds")"
  scratch="$build/corpus/$name"
  mkdir -p "$scratch"
  echo "fuzzing $name for $seconds s from $(ls "$seeds" | wc -l) seeds"
  log="$build/$name.log"
  # Inputs up to 8 KiB reach many blocks and lines; one input may take 10 s.
  # The fuzzer's progress goes to the log; only its end is shown.
  if ! "$build/${name}_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$scratch" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing $name failed; the input is in $build/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$log"
done
