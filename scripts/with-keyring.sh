#!/usr/bin/env bash
# Inside a D-Bus session: starts gnome-keyring with an unlocked login collection (no display
# needed), then runs the given command.
set -euo pipefail
if command -v gnome-keyring-daemon >/dev/null 2>&1; then
  export XDG_DATA_HOME="${QV_KEYRING_HOME:-$(mktemp -d)}"
  mkdir -p "$XDG_DATA_HOME/keyrings"
  eval "$(printf '' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
  unset XDG_DATA_HOME
fi
exec "$@"
