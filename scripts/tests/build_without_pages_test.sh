#!/usr/bin/env bash
# A checkout without the pages' npm packages: the build stops at once and names the command to
# run, rather than making a studio without its pages. Usage: build_without_pages_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
copy="$(mktemp -d)"
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/scripts" "$copy/web"
cp "$source_dir/scripts/build.sh" "$copy/scripts/"
cp "$source_dir/web/package.json" "$copy/web/"
status=0
out="$(bash "$copy/scripts/build.sh" "$copy/build" 2>&1)" || status=$?
want="build: the pages' npm packages are not installed; run 'make setup' (bash scripts/setup.sh) first"
if [ "$status" -ne 1 ] || [ "$out" != "$want" ] || [ -e "$copy/build" ]; then
  echo "FAIL: status $status, output: $out"
  exit 1
fi
echo "a build without the page packages stops with: $out"
