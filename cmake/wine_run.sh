#!/bin/sh
# Runs a Windows program under wine, in the wine prefix of the build it
# belongs to (QUODREL_WINEPREFIX, or wine-prefix in the working directory's
# build): a build never touches the user's own prefix, and parallel tests
# share one made once, under a lock.
set -eu
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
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
    '[ -f "$WINEPREFIX.made" ] || { "$1" wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX.made"; }' \
    sh "$wine"
fi
exec "$wine" "$@"
