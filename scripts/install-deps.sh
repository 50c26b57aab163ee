#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need (only what is missing).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config ccache git
    juce-modules-source juce-tools
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libxcomposite-dev libgl-dev libjack-jackd2-dev
    googletest libgtest-dev libbenchmark-dev libfftw3-dev libzita-convolver-dev
    clang libclang-rt-14-dev
    xvfb xauth x11-utils imagemagick xdotool jackd2 jq
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
