#!/usr/bin/env bash
# Configures and builds the studio into the given folder (default: build).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
cd "$root"
if [ -f web/package.json ] && [ -d web/node_modules ]; then
  (cd web && npm run --silent build)
fi
cmake -S . -B "$build" -G Ninja ${QV_CMAKE_ARGS:-}
cmake --build "$build" --parallel "$(nproc)"
