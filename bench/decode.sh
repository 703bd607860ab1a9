#!/usr/bin/env bash
# Decoding speed, side by side in one run. For each kind of data (random
# bytes, real binaries from /usr/bin and /usr/lib, plain text from
# /usr/include) it times, file to file, in paired interleaved rounds:
#   cat        copying quodrel's text of the data (the floor: no decoding)
#   unquodrel  decoding that text
#   base64 -d  decoding GNU base64's text of the same data
# once on all processors and once pinned to two (taskset). Prints medians,
# the per-round ratios' medians, and writes docs/decode-throughput.png.
#
#   bench/decode.sh [SIZE_MIB] [ROUNDS]       (defaults: 512, 7)
#
# PIN=10,11 chooses the two processors; BUILD=dir a build of the programs
# to time (default: a Release build in build/); BASELINE=dir adds the
# unquodrel of another build as a fourth command, to compare builds side by
# side. The files go to
# build/decode-bench (DECODE_DIR to move them), about 9 times SIZE_MIB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-512}
rounds=${2:-7}
pin=${PIN:-10,11}
work=${DECODE_DIR:-$root/build/decode-bench}
chart=$root/docs/decode-throughput.png

install_missing() {
  local packages=()
  command -v gnuplot >/dev/null || packages+=(gnuplot-nox)
  command -v taskset >/dev/null || packages+=(util-linux)
  if ((${#packages[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${packages[@]}"
  fi
}

if [[ -z ${BUILD:-} ]]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j 6 --target quodrel unquodrel >/dev/null
  BUILD=$root/build
fi
install_missing

# Files, in a fixed order, concatenated and repeated until SIZE_MIB.
gather() {
  local out=$1
  shift
  local bytes=$((size_mib * 1024 * 1024))
  : >"$out.part"
  while (($(stat -c %s "$out.part") < bytes)); do
    find "$@" -type f -size +0 -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null >>"$out.part" || true
  done
  head -c "$bytes" "$out.part" >"$out"
  rm -f "$out.part"
}

mkdir -p "$work"
cd "$work"
kinds=(random binaries text)
[[ -f random ]] || head -c "$((size_mib * 1024 * 1024))" /dev/urandom >random
[[ -f binaries ]] || gather binaries /usr/bin /usr/lib
[[ -f text ]] || gather text /usr/include
for kind in "${kinds[@]}"; do
  "$BUILD/quodrel" "$kind" "$kind.qdl" >/dev/null
  base64 "$kind" >"$kind.b64"
  # Each decoder must give the data back; unquodrel may add one zero byte.
  "$BUILD/unquodrel" "$kind.qdl" check >/dev/null
  cmp -n "$(stat -c %s "$kind")" "$kind" check
  base64 -d "$kind.b64" | cmp - "$kind"
  rm -f check
done
sync

python3 - "$BUILD" "${BASELINE:-}" "$pin" "$rounds" "$size_mib" "$work" "${kinds[@]}" <<'PY'
import json, os, statistics, subprocess, sys, time
build, baseline, pin, rounds, size_mib, work, kinds = (sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                                      float(sys.argv[5]), sys.argv[6], sys.argv[7:])
tools = {
    "cat": lambda k: f"cat {k}.qdl > out",
    "unquodrel": lambda k: f"'{build}/unquodrel' {k}.qdl out > /dev/null",
    "base64 -d": lambda k: f"base64 -d {k}.b64 > out",
}
if baseline:
    tools["baseline"] = lambda k: f"'{baseline}/unquodrel' {k}.qdl out > /dev/null"
results = {}
for placement, prefix in (("all processors", ""), (f"pinned to {pin}", f"taskset -c {pin} ")):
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
                subprocess.run(prefix + tools[tool](kind), shell=True, check=True)
                times[tool].append(time.perf_counter() - start)
        results[(placement, kind)] = times
        med = {t: statistics.median(v) for t, v in times.items()}
        over_cat = statistics.median(u / c for u, c in zip(times["unquodrel"], times["cat"]))
        base_over = statistics.median(b / u for b, u in zip(times["base64 -d"], times["unquodrel"]))
        print(f"{placement:18} {kind:9} cat {med['cat']:6.3f} s  unquodrel {med['unquodrel']:6.3f} s  "
              f"base64 -d {med['base64 -d']:6.3f} s  unquodrel/cat {over_cat:4.2f}  base64 -d/unquodrel {base_over:4.1f}"
              + (f"  baseline {med['baseline']:6.3f} s  baseline/unquodrel "
                 f"{statistics.median(b / u for b, u in zip(times['baseline'], times['unquodrel'])):4.2f}" if baseline else ""),
              flush=True)
with open("decode-times.dat", "w") as f:
    f.write("# placement kind cat unquodrel base64 [baseline] (MiB/s of data, medians)\n")
    for (placement, kind), times in results.items():
        rates = [size_mib / statistics.median(times[t]) for t in tools]
        label = kind + (" (2 cpus)" if placement.startswith("pinned") else "")
        f.write(f'"{label}" ' + " ".join(f"{r:.0f}" for r in rates) + "\n")
with open("decode-times.json", "w") as f:
    json.dump({f"{p}/{k}": v for (p, k), v in results.items()}, f, indent=1)
PY

gnuplot <<GP
set terminal pngcairo size 900,480 font "sans,10"
set output "$chart"
set title "File to file, ${size_mib} MiB of data, medians of ${rounds} interleaved rounds"
set ylabel "MiB/s of data"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key below
set grid ytics
set xtics rotate by -20
plot "$work/decode-times.dat" using 2:xtic(1) title "cat of the text", \
     "" using 3 title "unquodrel", "" using 4 title "base64 -d"$( [[ -n ${BASELINE:-} ]] && echo ', "" using 5 title "unquodrel before"')
GP
echo "chart: $chart"
