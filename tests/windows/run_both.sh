# What the Windows programs' checks share: where they run, running a
# program of each build on the same arguments in the same directory,
# comparing what each printed, how it ended and what it wrote, and the
# count of checks. Sourced, not run.

# begin_checks NATIVE_BUILD WINDOWS_BUILD SOURCE_DIR: the builds to check,
# wine in the Windows build's prefix, and a directory of the script's own,
# removed at the end. Exits 77 (skipped) without the Linux programs.
begin_checks() {
  native=$(cd "$1" && pwd) windows=$(cd "$2" && pwd) source=$(cd "$3" && pwd)
  wine=$source/cmake/wine_run.sh
  export QUODREL_WINEPREFIX=${QUODREL_WINEPREFIX:-$windows/wine-prefix}
  if [[ ! -x $native/quodrel || ! -x $native/unquodrel ]]; then
    echo "no Linux programs in $native: build it first (cmake -B build && cmake --build build)" >&2
    exit 77
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
}

failures=0
checks=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run_native PROGRAM ARGS...: runs the Linux program; its standard output
# in native.out, standard error in native.err, status in native_status.
run_native() {
  local program=$1
  shift
  native_status=0
  "$native/$program" "$@" >native.out 2>native.err </dev/null || native_status=$?
}

# run_windows PROGRAM ARGS...: the same for PROGRAM.exe under wine. A
# program wine could not start, its client cut from the wine server
# ("wine client error"), never ran: it is started again, twice at most.
run_windows() {
  local program=$1 try
  shift
  for try in 1 2 3; do
    windows_status=0
    "$wine" "$windows/$program.exe" "$@" >windows.out 2>windows.err </dev/null || windows_status=$?
    grep '^wine client error' windows.err >/dev/null || break
  done
}

# same_run WHAT: both programs printed the same on each stream and ended
# with the same status.
same_run() {
  checks=$((checks + 1))
  if [[ $native_status != "$windows_status" ]]; then
    fail "$1: status $windows_status on Windows, $native_status on Linux"
  elif ! cmp -s native.out windows.out; then
    fail "$1: standard output differs: $(head -c 200 windows.out) / $(head -c 200 native.out)" \
      "(standard error on Windows: $(head -c 200 windows.err))"
  elif ! cmp -s native.err windows.err; then
    fail "$1: standard error differs: $(head -c 200 windows.err) / $(head -c 200 native.err)"
  fi
}

# same_file WHAT A B: two outputs hold the same bytes, or are both absent.
same_file() {
  checks=$((checks + 1))
  if [[ -e $2 || -e $3 ]] && ! cmp -s "$2" "$3"; then
    fail "$1: $2 and $3 differ"
  fi
}

# finish: the closing line, and the status.
finish() {
  echo "$((checks - failures)) passed, $failures failed"
  ((failures == 0))
}
