#!/usr/bin/env bash
# Builds the studio with its pages. `build.sh [FOLDER]` configures and builds everything (the
# programs, tests and test seams) into FOLDER (default: build); `build.sh FOLDER release` builds
# only the studio program, without any test seam, as a creator runs it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
mode="${2:-test}"
cd "$root"
if [ -f web/package.json ]; then
  if [ ! -d web/node_modules ]; then
    echo "build: the pages' npm packages are not installed; run 'make setup' (bash scripts/setup.sh) first" >&2
    exit 1
  fi
  (cd web && npm run --silent build)
fi
case "$mode" in
  test)
    cmake -S . -B "$build" -G Ninja ${QV_CMAKE_ARGS:-}
    cmake --build "$build" --parallel "$(nproc)"
    ;;
  release)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TEST_HOOKS=OFF ${QV_CMAKE_ARGS:-}
    cmake --build "$build" --parallel "$(nproc)" --target quorvane-studio
    ;;
  *)
    echo "build: unknown mode '$mode' (test or release)" >&2
    exit 2
    ;;
esac
