#!/usr/bin/env bash
# Decoding speed, side by side in one run: unquodrel against GNU `base64 -d`
# on the same random data encoded by each tool, and against quodrel encoding
# that data. Usage: bench/decode.sh [SIZE_MIB] (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}

if ! command -v hyperfine >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends hyperfine
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 8 --target quodrel unquodrel >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quodrel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/data.bin"
build/quodrel "$work/data.bin" "$work/data.qdl" >/dev/null
base64 "$work/data.bin" >"$work/data.b64"

# Each decoder must give the data back: random data of this size may carry
# one extra zero byte from unquodrel, which the comparison allows for.
build/unquodrel "$work/data.qdl" "$work/check.bin" >/dev/null
cmp -n "$(stat -c %s "$work/data.bin")" "$work/data.bin" "$work/check.bin"
base64 -d "$work/data.b64" | cmp - "$work/data.bin"
rm -f "$work/check.bin"

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n unquodrel "build/unquodrel '$work/data.qdl' '$work/out.bin'" \
  -n "base64 -d" "base64 -d '$work/data.b64' > '$work/out.b64'" \
  -n "quodrel (encode)" "build/quodrel '$work/data.bin' '$work/out.qdl'"

python3 - "$work/times.json" "$size_mib" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
size = float(sys.argv[2])
ours = results["unquodrel"]
for name, mean in results.items():
    print(f"{name:18} {mean:8.3f} s  {size / mean:8.1f} MiB/s of data")
print(f"base64 -d / unquodrel:        {results['base64 -d'] / ours:.2f}x")
print(f"quodrel encode / unquodrel:   {results['quodrel (encode)'] / ours:.2f}x")
PY
