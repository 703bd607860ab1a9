# What the bench scripts share: where they work, which processors they run
# on, the tools they install, the programs they time, their inputs and the
# median of their rounds. Sourced by each script, not run.
#
# Settings every script takes, from the environment:
#   PIN=LIST   runs the whole script, every command it times included, on
#              these processors (taskset -c LIST); unset, on all of them.
#              The figures in docs/performance.md are of each script run
#              once as is and once with PIN=2,3.
#   BIN=DIR    the programs to time (DIR/quodrel, DIR/unquodrel); unset, a
#              Release build in build/, made first
#   BENCH_DIR  where each script keeps its inputs, outputs and results
#              (default build/bench-results), in a folder named after the script
#              and its processors: build/bench-results/ladder, build/bench-results/ladder-pin2,3

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_need COMMAND=PACKAGE...: installs, with apt-get, the Debian package
# of each command that is missing.
bench_need() {
  local pair packages=()
  for pair in "$@"; do
    command -v "${pair%%=*}" >/dev/null || packages+=("${pair#*=}")
  done
  if ((${#packages[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${packages[@]}"
  fi
}

# bench_pin "$@": with PIN set, runs the calling script again under taskset,
# so that it and every command it starts stay on those processors.
bench_pin() {
  if [[ -n ${PIN:-} && -z ${BENCH_PINNED:-} ]]; then
    bench_need taskset=util-linux
    BENCH_PINNED=1 exec taskset -c "$PIN" "$0" "$@"
  fi
}

# Where the script runs, for the line above its tables.
bench_placement() {
  if [[ -n ${PIN:-} ]]; then
    echo "pinned to CPUs $PIN of $(nproc --all)"
  else
    echo "all $(nproc --all) CPUs"
  fi
}

# bench_heading WHAT: the line above a script's tables: the build, the time,
# the processors and WHAT was run.
bench_heading() {
  echo "quodrel $(git -C "$bench_root" rev-parse --short HEAD 2>/dev/null || echo '(no git)')," \
    "$(date -u '+%Y-%m-%d %H:%M UTC'), $(bench_placement), $(lscpu | sed -n 's/^Model name: *//p'), $*"
}

# bench_work NAME: makes and prints the folder of one script's files.
bench_work() {
  local dir=${BENCH_DIR:-$bench_root/build/bench-results}/$1${PIN:+-pin$PIN}
  mkdir -p "$dir"
  echo "$dir"
}

# bench_programs TARGET...: prints the folder of the programs to time: BIN,
# or build/ after a Release build of TARGET there.
bench_programs() {
  if [[ -n ${BIN:-} ]]; then
    echo "$BIN"
    return
  fi
  bench_need cmake=cmake g++=g++
  cmake -S "$bench_root" -B "$bench_root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$bench_root/build" -j "$(nproc)" --target "$@" >/dev/null
  echo "$bench_root/build"
}

# --- inputs -----------------------------------------------------------------

# bench_gather OUT BYTES FIND_ARGS...: the files that `find FIND_ARGS`
# names, in a fixed order, concatenated and repeated until BYTES.
bench_gather() {
  local out=$1 bytes=$2
  shift 2
  local had
  : >"$out"
  while ((${had:=0} < bytes)); do
    find "$@" -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null |
      head -c $((bytes - had)) >>"$out" || true
    if (($(stat -c %s "$out") == had)); then
      echo "no files for $out" >&2
      exit 1
    fi
    had=$(stat -c %s "$out")
  done
}

# bench_input KIND OUT BYTES: an input of one kind:
#   random    bytes from /dev/urandom
#   binaries  the regular files of /usr/bin and /usr/lib (executables and
#             libraries: a fifth zero bytes, mostly in short runs)
#   text      headers, Python and Perl sources, text and HTML files
#   zeros     zero bytes, written out (not sparse)
bench_input() {
  local kind=$1 out=$2 bytes=$3
  case $kind in
    random) head -c "$bytes" /dev/urandom >"$out" ;;
    binaries) bench_gather "$out" "$bytes" /usr/bin /usr/lib -type f -size +0 ;;
    text)
      bench_gather "$out" "$bytes" /usr/include /usr/lib/python3* /usr/share -type f \
        \( -name '*.h' -o -name '*.py' -o -name '*.txt' -o -name '*.pm' -o -name '*.html' \) -size +0
      ;;
    zeros) head -c "$bytes" /dev/zero >"$out" ;;
    *)
      echo "no input kind $kind" >&2
      exit 1
      ;;
  esac
}

# --- medians ----------------------------------------------------------------

# An awk function: the median of the numbers in a space-separated list.
bench_median_awk='
  function median(list,   n, parts, i, j, t) {
    n = split(list, parts, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && parts[j - 1] + 0 > parts[j] + 0; j--) {
      t = parts[j]; parts[j] = parts[j - 1]; parts[j - 1] = t
    }
    return n % 2 ? parts[(n + 1) / 2] : (parts[n / 2] + parts[n / 2 + 1]) / 2
  }
'
