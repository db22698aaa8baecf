#!/usr/bin/env bash
# Runs a command in a session of its own: HOME and the XDG folders in a temporary directory,
# a private D-Bus session bus, and an unlocked gnome-keyring holding the secrets. Nothing of
# the user's own settings or keyring is read or changed.
# With --keep-home, HOME and the settings folder stay the user's: only the keyring is temporary.
# Usage: scripts/with-private-session.sh [--keep-home] <command> [arguments...]
set -euo pipefail

root=$(mktemp -d -t quorvel-derido-session.XXXXXX)
cleanup() { rm -rf "$root"; }
trap cleanup EXIT

if [ "${1:-}" = --keep-home ]; then
    shift
else
    export HOME="$root/home"
    export XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
fi

# The keyring daemon keeps its files under XDG_DATA_HOME and its sockets under XDG_RUNTIME_DIR.
export XDG_DATA_HOME="$root/data" XDG_RUNTIME_DIR="$root/runtime"
mkdir -p "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The keyring lives and dies with this session, so its password need not be remembered.
# It goes through the environment, which only this user can read, never the command line.
export QUORVEL_DERIDO_KEYRING_PASSWORD
QUORVEL_DERIDO_KEYRING_PASSWORD=$(head -c 24 /dev/urandom | base64)

status=0
dbus-run-session -- bash -c '
    printf "%s" "$QUORVEL_DERIDO_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    unset QUORVEL_DERIDO_KEYRING_PASSWORD
    # The daemon answers before it owns its bus name; a client that came too early would have
    # D-Bus start a second daemon with a locked keyring.
    for attempt in $(seq 50); do
        gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
        sleep 0.1
    done
    "$@"
' unlock-keyring "$@" || status=$?
exit $status
