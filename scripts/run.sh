#!/usr/bin/env bash
# Installs what is missing, builds, and starts the host. Where the machine has no display or no
# keyring, the host runs under a virtual display and a private keyring instead, and says so.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DERIDO_BUILD_DIR:-$top/build}

"$top/scripts/setup.sh" run "$build"
host=("$build/quorvel-derido")

has_keyring() {
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"' && return 0
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}

if ! has_keyring; then
    echo "No keyring service in this session: running the host in a private D-Bus session with a" \
         "temporary unlocked keyring; its signing key lasts only until the host quits." >&2
    host=("$top/scripts/with-private-session.sh" --keep-home "${host[@]}")
fi

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: running the host under a virtual X display (Xvfb); no tray icon or window will be visible." >&2
    host=(xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" "${host[@]}")
fi

exec "${host[@]}"
