#!/usr/bin/env bash
# Inside a D-Bus session: starts gnome-keyring with a private, unlocked login collection (no
# display needed), then runs the given command and removes the keyring again.
#
# The keyring lives in a fresh temporary folder and is locked with a random password that is never
# written anywhere, so no test secret reaches the user's own keyring or any file in the clear.
# QV_TEST_KEYRING=1 tells the tests that a Secret Service is expected here: tests that need it
# fail with a clear message when it is missing instead of skipping. QV_TEST_KEYRING_ERROR says why
# the set-up failed, when it did.
set -uo pipefail

export QV_TEST_KEYRING=1
keyring_home=""
cleanup() { [ -n "$keyring_home" ] && rm -rf -- "$keyring_home"; }

start_keyring() {
  if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "gnome-keyring-daemon is not installed (package gnome-keyring)"
    return 1
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "no D-Bus session bus (run inside dbus-run-session)"
    return 1
  fi
  mkdir -p -m 700 "$keyring_home/data/keyrings" "$keyring_home/runtime" || return 1
  local password
  password="$(head -c 24 /dev/urandom | base64)"
  # --unlock reads the password on stdin and creates the login collection when it is missing.
  if ! printf '%s' "$password" | XDG_DATA_HOME="$keyring_home/data" \
      XDG_RUNTIME_DIR="$keyring_home/runtime" \
      gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1; then
    echo "gnome-keyring-daemon --unlock failed"
    return 1
  fi
  unset password
  # Until our daemon owns the Secret Service name, a client call would have the bus start another
  # daemon (without the login collection) through its activation file.
  local tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      echo "gnome-keyring-daemon did not take the Secret Service name"
      return 1
    fi
    sleep 0.1
  done
  # The collection must accept a store without a prompt; a probe proves it.
  if command -v secret-tool >/dev/null 2>&1; then
    local probe="probe-$$-$RANDOM" error=""
    for tries in 1 2 3; do
      if error="$(printf 'probe' | timeout 20 secret-tool store --label="keyring probe" \
          service com.quorvane.keyring-probe account "$probe" 2>&1)"; then
        timeout 20 secret-tool clear service com.quorvane.keyring-probe account "$probe" >/dev/null 2>&1
        return 0
      fi
      sleep 0.5
    done
    echo "the login collection does not accept a store: ${error:-no answer}"
    return 1
  fi
  return 0
}

trap cleanup EXIT
keyring_home="$(mktemp -d)"
if ! reason="$(start_keyring)"; then
  export QV_TEST_KEYRING_ERROR="${reason:-keyring set-up failed}"
  echo "with-keyring: $QV_TEST_KEYRING_ERROR; tests that need the Secret Service will fail" >&2
fi
"$@"
