#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds
# into build/. Run from anywhere; as root or as a user with sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WAVELENGTH_BUILD_DIR:-$here/build}"

packages=(
  # building
  cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  libasound2-dev libxrandr-dev libx11-dev libbenchmark-dev
  # running
  libqt6svg6 libasound2 libxrandr2 fonts-liberation2 libasound2-plugins
  # testing: a real X server with RandR modes, a real sound server, and tools to drive and measure them
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xdotool xauth python3
  pulseaudio pulseaudio-utils alsa-utils sox imagemagick
  # packaging
  appstream desktop-file-utils dpkg-dev file
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVELENGTH_WARNINGS_AS_ERRORS="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)"
