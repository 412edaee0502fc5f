#!/usr/bin/env bash
# Builds the studio with its pages. `build.sh [FOLDER]` configures and builds everything (the
# programs, tests and test seams) into FOLDER (default: build); `build.sh FOLDER release` builds
# only the studio program, without any test seam, as a creator runs it.
#
# A second build with nothing changed does no work: the pages are built again only when their
# sources changed, and CMake is configured only for a new folder or other options (Ninja itself
# configures again when a CMakeLists.txt changed).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
mode="${2:-test}"
cd "$root"

case "$mode" in
  test) options=() ;;
  release) options=(-DCMAKE_BUILD_TYPE=Release -DQUORVANE_TEST_HOOKS=OFF) ;;
  *)
    echo "build: unknown mode '$mode' (test or release)" >&2
    exit 2
    ;;
esac

# The pages' sources: everything the page build reads.
pages_hash() {
  (cd web && find index.html package.json package-lock.json tsconfig.json vite.config.ts src -type f -print0 2>/dev/null |
    LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}

if [ -f web/package.json ]; then
  if [ ! -d web/node_modules ]; then
    echo "build: the pages' npm packages are not installed; run 'make setup' (bash scripts/setup.sh) first" >&2
    exit 1
  fi
  # Kept beside the packages, so a fresh `npm ci` builds the pages again; never inside web/dist,
  # which is embedded whole.
  pages_stamp="web/node_modules/.quorvane-pages-hash"
  want="$(pages_hash)"
  if [ ! -f web/dist/index.html ] || [ ! -f "$pages_stamp" ] || [ "$(cat "$pages_stamp")" != "$want" ]; then
    rm -f "$pages_stamp"
    (cd web && npm run --silent build)
    echo "$want" > "$pages_stamp"
  fi
fi

# The options of the last configuration of this folder. Extra QV_CMAKE_ARGS count only when given:
# CMake keeps the cached values of earlier ones.
configured="$build/.quorvane-configure"
want_options="${options[*]:-}"
extra="${QV_CMAKE_ARGS:-}"
last=()
if [ -f "$configured" ]; then mapfile -t last < "$configured"; fi
if [ ! -f "$build/build.ninja" ] || [ ! -f "$build/CMakeCache.txt" ] || [ "${#last[@]}" -eq 0 ] ||
  [ "${last[0]}" != "$want_options" ] || { [ -n "$extra" ] && [ "${last[1]:-}" != "$extra" ]; }; then
  rm -f "$configured"
  # shellcheck disable=SC2086 # QV_CMAKE_ARGS holds several arguments
  cmake -S . -B "$build" -G Ninja "${options[@]}" $extra
  [ -n "$extra" ] || extra="${last[1]:-}"
  printf '%s\n%s\n' "$want_options" "$extra" > "$configured"
fi

case "$mode" in
  test) cmake --build "$build" --parallel "$(nproc)" ;;
  release) cmake --build "$build" --parallel "$(nproc)" --target quorvane-studio ;;
esac
