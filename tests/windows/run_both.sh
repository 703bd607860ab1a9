# What the Windows programs' checks share: running a program of each build
# on the same arguments in the same directory, and comparing what each
# printed, how it ended and what it wrote. Sourced, not run.
#
# Set before sourcing: native (the Linux build's directory, with quodrel
# and unquodrel), windows (the Windows build's), wine (cmake/wine_run.sh).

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

# run_windows PROGRAM ARGS...: the same for PROGRAM.exe under wine.
run_windows() {
  local program=$1
  shift
  windows_status=0
  "$wine" "$windows/$program.exe" "$@" >windows.out 2>windows.err </dev/null || windows_status=$?
}

# same_run WHAT: both programs printed the same on each stream and ended
# with the same status.
same_run() {
  checks=$((checks + 1))
  if [[ $native_status != "$windows_status" ]]; then
    fail "$1: status $windows_status on Windows, $native_status on Linux"
  elif ! cmp -s native.out windows.out; then
    fail "$1: standard output differs: $(head -c 200 windows.out) / $(head -c 200 native.out)"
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
