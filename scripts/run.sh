#!/usr/bin/env bash
# Starts the studio from a build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
if [ -x "$root/$build/bin/quorvane-studio" ]; then
  exec "$root/$build/bin/quorvane-studio"
fi
exec "$root/$build/bin/qv-invoke" health
