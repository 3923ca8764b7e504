#!/usr/bin/env bash
# Runs a command inside the current session bus with a fresh gnome-keyring of its own: an
# empty home whose login keyring (password "pw") is made, unlocked and the default one.
# Meant to run under dbus-run-session; the keyring daemon is stopped when the command ends.
set -euo pipefail
home=$(mktemp -d /tmp/velmora-keyring-home-XXXXXX)
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
gnome-keyring-daemon --foreground --unlock --components=secrets <<<"pw" >/dev/null 2>&1 &
daemon=$!
cleanup() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
for _ in $(seq 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done
"$@"
