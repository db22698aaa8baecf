#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual display and a private
# D-Bus session with an unlocked keyring. Extra arguments go to ctest (for example -R integrity).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DERIDO_BUILD_DIR:-$top/build}

"$top/scripts/setup.sh" test "$build"

cd "$build"
xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" \
    "$top/scripts/with-private-session.sh" \
    ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
