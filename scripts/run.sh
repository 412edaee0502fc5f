#!/usr/bin/env bash
# Starts the studio from a build folder (default: build-release); further arguments go to the
# studio (--automation, for a WebDriver session).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-release}"
studio="$root/$build/bin/quorvane-studio"
if [ ! -x "$studio" ]; then
  echo "run: $build/bin/quorvane-studio was not built; run 'make run' (or bash scripts/build.sh $build release)" >&2
  exit 1
fi
shift $(($# > 0 ? 1 : 0))
exec "$studio" "$@"
