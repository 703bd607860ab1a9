#!/bin/sh
# Runs a Windows program under wine, in the wine prefix of the build it
# belongs to (QUODREL_WINEPREFIX, or wine-prefix in the working directory's
# build): a build never touches the user's own prefix, and parallel tests
# share one made once, under a lock.
set -eu
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
if [ -z "${QUODREL_WINEPREFIX:-}" ]; then
  dir=$(pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
    dir=$(dirname "$dir")
  done
  [ "$dir" = / ] && dir=$(pwd)
  QUODREL_WINEPREFIX="$dir/wine-prefix"
fi
export WINEPREFIX="$QUODREL_WINEPREFIX"
export WINEDEBUG="${WINEDEBUG:--all}"
# No dialog for a crash, and no window system needed.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=d;mshtml=d}"
unset DISPLAY
if [ ! -f "$WINEPREFIX.made" ]; then
  flock "$WINEPREFIX.lock" sh -c \
    '[ -f "$WINEPREFIX.made" ] || { "$1" wineboot -i >/dev/null 2>&1 && "$2" -w && touch "$WINEPREFIX.made"; }' \
    sh "$wine" "$wineserver"
fi
# One wine server for the prefix that outlives each run by a minute: a
# server of wine's own leaves seconds after its last program, and a
# program that starts just then loses its connection ("recvmsg:
# Connection reset by peer") and fails before it runs. This one starts the
# server, or leaves the one running.
"$wineserver" -p60 >/dev/null 2>&1 || true
exec "$wine" "$@"
