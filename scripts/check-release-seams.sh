#!/usr/bin/env bash
# Fails when a program holds the name of any test seam variable (QUORVANE_TEST_*, QV_TEST_*):
# a release studio must read none of them. Usage: check-release-seams.sh PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
  if [ ! -f "$program" ]; then
    echo "release seams: $program does not exist" >&2
    status=1
    continue
  fi
  found="$(grep -a -o -E '(QUORVANE_TEST|QV_TEST)_[A-Za-z0-9_]*' "$program" | sort -u || true)"
  if [ -n "$found" ]; then
    echo "release seams: $program names test variables:" $found >&2
    status=1
  else
    echo "release seams: $program names no test variable"
  fi
done
exit "$status"
