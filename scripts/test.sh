#!/usr/bin/env bash
# Runs every test against a build folder: the native unit and integration tests (CTest, inside a
# private D-Bus session with an unlocked keyring), the page tests and the end-to-end journeys.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
cd "$root"

if [ -f web/package.json ]; then
  (cd web && npm test --silent)
fi

# Unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer (QV_SKIP_SANITIZE=1 skips).
if [ "${QV_SKIP_SANITIZE:-0}" != 1 ]; then
  dbus-run-session -- bash "$root/scripts/with-keyring.sh" bash "$root/scripts/sanitized-unit-tests.sh" "$build"
fi

dbus-run-session -- bash "$root/scripts/with-keyring.sh" \
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600

# End-to-end journeys through the real window (private Xvfb display, WebKitWebDriver), with the
# same private keyring, since the journeys store provider keys.
dbus-run-session -- bash "$root/scripts/with-keyring.sh" node "$root/tests/e2e/run.mjs" "$build"
