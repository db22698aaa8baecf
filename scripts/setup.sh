#!/usr/bin/env bash
# Installs the Debian packages the build needs (and, with "test", those the tests need),
# then configures and builds. Usage: scripts/setup.sh run|test [build folder]
set -euo pipefail

purpose=${1:-run}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${2:-$top/build}

build_packages=(
    build-essential cmake ninja-build ccache pkg-config
    juce-modules-source fst-dev libboost1.81-dev nlohmann-json3-dev libsecret-1-dev libglib2.0-dev
    libgtest-dev libbenchmark-dev libxfixes-dev
)
# What the host needs to run where no desktop session is there to give it a display and a keyring.
run_packages=(xvfb xauth dbus dbus-x11 gnome-keyring)
test_packages=(
    libsodium-dev libsecret-tools libglib2.0-bin openbox tint2 xdotool x11-utils
    dpf-plugins-vst lsp-plugins-vst dragonfly-reverb-vst
    # VST3 and VST2 plug-ins in the default folders, as on a musician's machine: the tests must
    # scan only their own folders.
    zam-plugins
    chromium nodejs
)

packages=("${build_packages[@]}" "${run_packages[@]}")
if [ "$purpose" = test ]; then
    packages+=("${test_packages[@]}")
    # Debian's npm, unless the installed Node.js brings its own (a Node.js from elsewhere
    # conflicts with Debian's npm package).
    if ! command -v npm >/dev/null; then
        packages+=(npm)
    fi
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo=sudo
    fi
    echo "Installing: ${missing[*]}" >&2
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser test's driver (playwright-core), exactly as its lock file gives it.
if [ "$purpose" = test ]; then
    (cd "$top/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi

cmake -S "$top" -B "$build" -G Ninja ${DERIDO_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
