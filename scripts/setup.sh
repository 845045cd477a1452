#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# setup.sh [--with-tests] [--windows]
# Installs the Debian packages that are missing, then configures and builds
# into build/. Alone it installs what building and running the program need;
# --with-tests (run-tests.sh passes it) adds what the tests need; --windows
# (windows.sh passes it) adds the cross compiler for the Windows build, and
# with --with-tests Wine, which runs the Windows build's tests. It never
# removes a package: when apt would remove one, it names it and stops before
# installing anything. It knows Debian 12 and 13 and stops on any other
# system. Run from anywhere; as root or as a user with sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${WAVELENGTH_BUILD_DIR:-$here/build}"

with_tests=no
windows=no
for argument in "$@"; do
  case "$argument" in
  --with-tests) with_tests=yes ;;
  --windows) windows=yes ;;
  *) echo "usage: $0 [--with-tests] [--windows]" >&2; exit 2 ;;
  esac
done

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# What differs between the releases, by name. A virtual or transitional name
# would do for apt, but dpkg-query never counts it as installed, and every
# rerun would then go to apt again.
os_release="${WAVELENGTH_OS_RELEASE:-/etc/os-release}"
# Read in a subshell, so that its names stay out of this script.
release="$(. "$os_release" 2>/dev/null && echo "${ID:-}:${VERSION_ID:-}")" || true
case "$release" in
debian:12)
  # Qt 6.4's SVG image plugin comes with the library.
  svg_plugin=(libqt6svg6)
  alsa=libasound2
  # Liberation 2; fonts-liberation is still version 1 here.
  liberation=fonts-liberation2
  ;;
debian:13)
  # From Qt 6.7.2-5 on, the SVG image plugin is a package of its own, without
  # which no picture loads.
  svg_plugin=(libqt6svg6 qt6-svg-plugins)
  # The 64-bit time_t names; libasound2 and fonts-liberation2 remain only as
  # a virtual and a transitional package.
  alsa=libasound2t64
  liberation=fonts-liberation
  ;;
*)
  name="$(. "$os_release" 2>/dev/null && echo "${PRETTY_NAME:-}")" || true
  echo "setup.sh: this is ${name:-a system without $os_release}; it knows only Debian 12 (bookworm)" \
    "and Debian 13 (trixie), so nothing was installed or built" >&2
  exit 1
  ;;
esac

packages=(
  # building; the display code speaks xcb and its RandR, the tests built with
  # it look at the server through Xlib and libXrandr as xrandr does
  cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev
  libasound2-dev libxcb1-dev libxcb-randr0-dev libxrandr-dev libx11-dev libfontconfig-dev
  # the Wayland output's scale, asked before Qt starts
  libwayland-dev
  # the speech module; Qt's TextToSpeech headers include QtQmlIntegration's,
  # which only qt6-declarative-dev carries
  qt6-speech-dev qt6-declarative-dev
  # the package: CPack computes its dependencies with dpkg-shlibdeps, which
  # needs file
  dpkg-dev file
  # running; libasound2-plugins carries ALSA's default device to a sound server,
  # and the program loads Qt's own Russian translation; the speech module
  # speaks through Qt's speech-dispatcher plugin
  "${svg_plugin[@]}" "$alsa" libxcb-randr0 "$liberation" libasound2-plugins qt6-translations-l10n
  libqt6texttospeech6 qt6-speech-speechd-plugin
  # native Wayland: sharp at the desktop's own scale, the desktop's own decorations on KDE
  qt6-wayland
)
if [ "$with_tests" = yes ]; then
  packages+=(
    # a real X server with RandR modes, and tools to drive and read it
    xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xdotool xauth python3
    imagemagick
    # recording and measuring what the sound server plays
    pulseaudio-utils alsa-utils sox
    # benchmarks
    libbenchmark-dev
    # the style check: the tree's format is clang-format 14's (Debian 12's)
    clang-format
    # the package and its metadata
    appstream desktop-file-utils lintian man-db
    # accessibility, as a screen reader sees it and hears it: a private
    # speech-dispatcher, another client of it (python3-speechd), Orca with a
    # window manager
    at-spi2-core python3-pyatspi dbus
    speech-dispatcher speech-dispatcher-espeak-ng python3-speechd orca openbox
    # Wayland desktops: weston, and GNOME's and KDE's own compositors,
    # headless (mutter, gnome-shell, kwin-wayland with KDE's Breeze
    # decoration); a GTK 4 window in front of the lab asks them for
    # activation tokens (gir1.2-gtk-4.0, python3-gi); xprop and xdotool read
    # the X11 windows
    weston xwayland
    mutter gnome-shell kwin-wayland kwin-style-breeze gir1.2-gtk-4.0 python3-gi
    # fresh Debian 12 and 13 roots for the README's commands (fresh-machine.sh)
    mmdebstrap
  )
  # the Windows build's tests, under Wine
  [ "$windows" = yes ] && packages+=(wine wine64)
  # On a PipeWire desktop pulseaudio would replace PipeWire; the tests use
  # PipeWire's own pulse server there instead.
  if installed pipewire-audio || installed pipewire-pulse; then
    packages+=(pipewire pipewire-pulse wireplumber)
    # ALSA's default device reaches PipeWire through pipewire-alsa, or through
    # the pulse plugin where pulseaudio's ALSA configuration is installed.
    installed pulseaudio || packages+=(pipewire-alsa)
  else
    packages+=(pulseaudio)
  fi
fi

if [ "$windows" = yes ]; then
  # MinGW-w64 with POSIX threads, which std::thread needs; Qt for Windows is
  # built from qt6-base's source package, which dpkg-dev unpacks.
  packages+=(g++-mingw-w64-x86-64-posix)
fi

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # A simulation first, so that nothing is changed when apt would remove a
  # package (a conflict with what the desktop already runs).
  if ! simulation="$(LC_ALL=C apt-get -s install --no-install-recommends "${missing[@]}" 2>&1)"; then
    printf '%s\n' "$simulation" >&2
    echo "setup.sh: apt-get cannot install: ${missing[*]}" >&2
    exit 1
  fi
  removed="$(printf '%s\n' "$simulation" | sed -n 's/^Remv \([^ ]*\).*/\1/p')"
  if [ -n "$removed" ]; then
    echo "setup.sh: installing ${missing[*]} would remove these packages, so nothing was installed:" >&2
    sed 's/^/  /' <<<"$removed" >&2
    exit 1
  fi
  # --no-remove holds even if the package database changed since the simulation.
  # The frontend is set through env: sudo would drop it from the environment.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --no-remove \
    "${missing[@]}"
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVELENGTH_WARNINGS_AS_ERRORS="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)"
