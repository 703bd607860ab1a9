#!/usr/bin/env bash
# Decoding speed, side by side in one run. For each kind of data (random
# bytes, real binaries from /usr/bin and /usr/lib, plain text) it times,
# file to file, in paired interleaved rounds:
#   cat        copying quodrel's text of the data (the floor: no decoding)
#   unquodrel  decoding that text
#   base64 -d  decoding GNU base64's text of the same data
# and prints medians and the per-round ratios' medians; decode-times.dat
# keeps the rates for bench/charts.sh.
#
#   bench/decode.sh [SIZE_MIB] [ROUNDS]       (defaults: 512, 7)
#
# PIN and BIN as bench/common.sh has them; BASELINE=dir adds the unquodrel
# of another build as a fourth command, to compare builds side by side. The
# files need about 9 times SIZE_MIB.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_pin "$@"

size_mib=${1:-512}
rounds=${2:-7}
bench_need python3=python3
BUILD=$(bench_programs quodrel unquodrel)
work=$(bench_work decode)

cd "$work"
kinds=(random binaries text)
for kind in "${kinds[@]}"; do
  [[ -f $kind ]] || bench_input "$kind" "$kind" $((size_mib * 1024 * 1024))
  "$BUILD/quodrel" "$kind" "$kind.qdl" >/dev/null
  base64 "$kind" >"$kind.b64"
  # Each decoder must give the data back; unquodrel may add one zero byte.
  "$BUILD/unquodrel" "$kind.qdl" check >/dev/null
  cmp -n "$(stat -c %s "$kind")" "$kind" check
  base64 -d "$kind.b64" | cmp - "$kind"
  rm -f check
done
sync
bench_heading "${size_mib} MiB of each kind, medians of $rounds interleaved rounds" | tee heading

python3 - "$BUILD" "${BASELINE:-}" "$rounds" "$size_mib" "${kinds[@]}" <<'PY'
import json, os, statistics, subprocess, sys, time
build, baseline, rounds, size_mib, kinds = (sys.argv[1], sys.argv[2], int(sys.argv[3]),
                                            float(sys.argv[4]), sys.argv[5:])
tools = {
    "cat": lambda k: f"cat {k}.qdl > out",
    "unquodrel": lambda k: f"'{build}/unquodrel' {k}.qdl out > /dev/null",
    "base64 -d": lambda k: f"base64 -d {k}.b64 > out",
}
if baseline:
    tools["baseline"] = lambda k: f"'{baseline}/unquodrel' {k}.qdl out > /dev/null"
results = {}
for kind in kinds:
    times = {t: [] for t in tools}
    for r in range(rounds):
        # The order turns each round, so that no tool always follows another.
        order = list(tools)[r % len(tools):] + list(tools)[:r % len(tools)]
        for tool in order:
            if os.path.exists("out"):
                os.remove("out")
            subprocess.run("sync", check=True)
            start = time.perf_counter()
            subprocess.run(tools[tool](kind), shell=True, check=True)
            times[tool].append(time.perf_counter() - start)
    results[kind] = times
    med = {t: statistics.median(v) for t, v in times.items()}
    over_cat = statistics.median(u / c for u, c in zip(times["unquodrel"], times["cat"]))
    base_over = statistics.median(b / u for b, u in zip(times["base64 -d"], times["unquodrel"]))
    print(f"{kind:9} cat {med['cat']:6.3f} s  unquodrel {med['unquodrel']:6.3f} s  "
          f"base64 -d {med['base64 -d']:6.3f} s  unquodrel/cat {over_cat:4.2f}  base64 -d/unquodrel {base_over:4.1f}"
          + (f"  baseline {med['baseline']:6.3f} s  baseline/unquodrel "
             f"{statistics.median(b / u for b, u in zip(times['baseline'], times['unquodrel'])):4.2f}" if baseline else ""),
          flush=True)
with open("decode-times.dat", "w") as f:
    f.write("# kind cat unquodrel base64 [baseline] (MiB/s of data, medians)\n")
    for kind, times in results.items():
        rates = [size_mib / statistics.median(times[t]) for t in tools]
        f.write(kind + " " + " ".join(f"{r:.0f}" for r in rates) + "\n")
with open("decode-times.json", "w") as f:
    json.dump(results, f, indent=1)
PY

