#!/usr/bin/env bash
# Installs what is missing, builds, and starts the host. Where the machine has no display or no
# keyring, the host runs under a virtual display and a private keyring instead, and says so.
# SIGINT and SIGTERM sent to this script quit the host as its "Quit" does; the virtual display
# and the private keyring end with it.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DERIDO_BUILD_DIR:-$top/build}

"$top/scripts/setup.sh" run "$build"

has_keyring() {
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"' && return 0
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}

state=$(mktemp -d -t quorvel-derido-run.XXXXXX)
trap 'rm -rf "$state"' EXIT

# The innermost wrapper writes the host's process id before it becomes the host, so that a
# signal reaches the host alone: the wrappers around it (the virtual display, the private
# session) then end in order once it has quit, instead of taking the display from under it.
host=(bash -c 'echo $$ > "$0"; exec "$@"' "$state/host.pid" "$build/quorvel-derido")

if ! has_keyring; then
    echo "No keyring service in this session: running the host in a private D-Bus session with a" \
         "temporary unlocked keyring; its signing key lasts only until the host quits." >&2
    host=("$top/scripts/with-private-session.sh" --keep-home "${host[@]}")
fi

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: running the host under a virtual X display (Xvfb); no tray icon or window will be visible." >&2
    host=(xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" "${host[@]}")
fi

forward() {
    local signal=$1 attempt
    interrupted=1
    # A signal that comes before the host has started waits for it a moment.
    for attempt in $(seq 100); do
        [ -s "$state/host.pid" ] && break
        kill -0 "$job" 2>/dev/null || return 0
        sleep 0.05
    done
    if [ -s "$state/host.pid" ]; then
        kill "-$signal" "$(cat "$state/host.pid")" 2>/dev/null || true
    else
        kill "-$signal" -- "-$job" 2>/dev/null || true
    fi
}

# In a process group of its own, so that Ctrl+C in the terminal reaches this script alone and
# the virtual display does not end before the host has quit.
set -m
"${host[@]}" &
job=$!
set +m
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP

# wait returns early when a trapped signal comes; the host's own status comes once it has quit.
while :; do
    interrupted=0
    wait "$job" && status=0 || status=$?
    [ "$interrupted" = 1 ] || break
done
exit "$status"
