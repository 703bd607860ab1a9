#!/usr/bin/env bash
# Runs the tests of the emscripten build (the page in headless Chromium, and
# whatever else that build tests) from a normal build's CTest, so that one
# test command reaches them too: configures and builds the web preset in
# build-web/ and runs its CTest there. Skipped (77) in one line where
# emscripten, node or the page tests' node packages are missing; a browser
# that cannot start is the web build's own tests' to skip.
#   run_in_web_build.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
skipped=77

if ! command -v emcmake >/dev/null || ! command -v node >/dev/null; then
  echo "SKIPPED: emscripten or node not found (Debian packages emscripten, nodejs)"
  exit $skipped
fi
if [[ ! -d $source_dir/web/tests/node_modules/playwright-core ]]; then
  echo "SKIPPED: the page tests' node packages are missing (npm ci --prefix web/tests)"
  exit $skipped
fi
cd "$source_dir" || exit 1
cmake --preset web >/dev/null || exit 1
cmake --build build-web -j 4 >/dev/null || exit 1
ctest --test-dir build-web --output-on-failure -j 4
