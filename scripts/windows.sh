#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# windows.sh [--qt-only] [--no-setup]
# Builds the lab for 64-bit Windows on Debian 12, with MinGW-w64, into a
# folder that runs on a Windows PC without installing anything, and a zip of
# it: build-windows/wavelength-lab/ and build-windows/wavelength-lab-<version>-windows-x86_64.zip.
#
#  1. the set-up (setup.sh --windows): the Linux build, whose picture tool
#     renders the pictures for both, and the cross compiler;
#  2. Qt for Windows: Debian has none, so Debian's own qt6-base source
#     package, of the version of the host's Qt tools, is fetched with apt and
#     cross-built with the modules and features the lab needs, once: it is
#     kept in ~/.cache/wavelength-lab/qt-mingw/<version>-<features>/ and used
#     again as long as neither changes;
#  3. the lab, with scripts/mingw-w64-x86_64.cmake, into build-windows/;
#  4. the folder: the exe, the Qt DLLs, the windows platform and style
#     plugins, Qt's Russian translation and the MinGW runtime.
#
# --qt-only stops after step 2; --no-setup leaves out step 1 (run-tests.sh has
# done it already).
#   WAVELENGTH_BUILD_DIR          the Linux build (default build/)
#   WAVELENGTH_WINDOWS_BUILD_DIR  the Windows build (default build-windows/)
#   WAVELENGTH_QT_CACHE           where Qt for Windows is kept
#                                 (default ${XDG_CACHE_HOME:-~/.cache}/wavelength-lab/qt-mingw)
#   WAVELENGTH_JOBS               parallel jobs (default: nproc)
# Times and sizes of each step are printed as "windows.sh: <step>: ..." lines.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
linux_build="${WAVELENGTH_BUILD_DIR:-$here/build}"
build="${WAVELENGTH_WINDOWS_BUILD_DIR:-$here/build-windows}"
cache="${WAVELENGTH_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/wavelength-lab/qt-mingw}"
jobs="${WAVELENGTH_JOBS:-$(nproc)}"

qt_only=no
setup=yes
for argument in "$@"; do
  case "$argument" in
  --qt-only) qt_only=yes ;;
  --no-setup) setup=no ;;
  *) echo "usage: $0 [--qt-only] [--no-setup]" >&2; exit 2 ;;
  esac
done

say() { echo "windows.sh: $*"; }
die() { echo "windows.sh: $*" >&2; exit 1; }

# timed WHAT LOG COMMAND...: runs the command with its output in LOG (none
# when LOG is -), and says how long it took, wall and CPU, children included.
times_file="$(mktemp)"
trap 'rm -f "$times_file"' EXIT
cpu_seconds=0
read_cpu() {
  # The second line of times: the children's user and system time.
  times >"$times_file"
  cpu_seconds=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' \
    "$times_file")
}
timed() {
  local what="$1" log="$2" started cpu_before status=0
  shift 2
  started=$(date +%s.%N)
  read_cpu
  cpu_before=$cpu_seconds
  if [ "$log" = - ]; then "$@" || status=$?; else "$@" >"$log" 2>&1 || status=$?; fi
  read_cpu
  if [ "$status" -ne 0 ]; then
    [ "$log" = - ] && die "$what failed"
    tail -n 30 "$log" >&2
    die "$what failed; the whole log is $log"
  fi
  say "$what: $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }') s wall," \
    "$(awk -v a="$cpu_before" -v b="$cpu_seconds" 'BEGIN { printf "%.0f", b - a }') s CPU"
}

if [ "$setup" = yes ]; then
  "$here/scripts/setup.sh" --windows
fi

# Qt for Windows is built from the very version of Debian's Qt whose tools
# (moc, rcc, uic) the builds run on the host.
qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null)" ||
  die "qt6-base-dev-tools is not installed (run scripts/setup.sh --windows)"
qt_upstream="${qt_version%%+*}"
qt_upstream="${qt_upstream%%-*}"

# What the lab needs of qtbase, and nothing else: Core, Gui, Widgets and Test,
# Windows' own platform and style plugins. Without OpenGL (Widgets don't need
# it; dynamicgl is OpenGL's too); without the tablet events, whose wintab
# header Debian's source leaves out.
qt_features=(
  -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_vulkan=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
  -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF -DFEATURE_ico=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_libpng=OFF -DFEATURE_system_libjpeg=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF
)
features_key="$(
  {
    printf '%s\n' "${qt_features[@]}"
    cat "$here/scripts/mingw-w64-x86_64.cmake"
    x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -n 1
  } | sha256sum | cut -c1-12
)"
qt_prefix="$cache/$qt_version-$features_key"

fetch_qt_source() {
  local work="$1" apt_dir="$1/apt" file
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/source"
  # deb-src entries made from the host's own apt sources, in a place of their
  # own: the system's lists and sources stay as they are.
  if [ -f /etc/apt/sources.list ]; then
    sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list >"$apt_dir/sources.list.d/host.list"
  fi
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    case "$file" in
    *.list) sed -n -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" ;;
    *.sources) sed -E 's/^Types:.*/Types: deb-src/' "$file" ;;
    esac >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  local apt_options=(
    -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
    -o Dir::State::status=/var/lib/dpkg/status -o APT::Sandbox::User=root -o Debug::NoLocking=1
  )
  # Only the source lists of the main archive; the other entries of the
  # host's sources may carry none.
  apt-get "${apt_options[@]}" -qq update 2>&1 | grep -v -E '^(W|N):' >&2 || true
  (cd "$work/source" && apt-get "${apt_options[@]}" -qq source --download-only "qt6-base=$qt_version") ||
    die "apt-get could not fetch the source package qt6-base $qt_version"
  # Its warnings about Debian's own patches are no news to anybody here.
  (cd "$work/source" && dpkg-source --no-check -x ./*.dsc qtbase >"$work/unpack.log" 2>&1) ||
    { tail -n 20 "$work/unpack.log" >&2; die "dpkg-source could not unpack qt6-base $qt_version"; }
}

build_qt() {
  local work="$cache/work-$features_key"
  rm -rf "$work"
  mkdir -p "$work"
  say "Qt $qt_version for Windows is not in $cache yet; fetching and building it once"
  timed "fetching Qt's source" - fetch_qt_source "$work"
  timed "configuring Qt" "$work/configure.log" cmake -S "$work/source/qtbase" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/toolchain/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo \
    "${qt_features[@]}"
  timed "building Qt" "$work/build.log" cmake --build "$work/build" -j "$jobs"
  timed "installing Qt" "$work/install.log" cmake --install "$work/build"
  rm -rf "$work"
  touch "$qt_prefix/.complete"
  say "Qt for Windows kept in $qt_prefix: $(du -sh "$qt_prefix" | cut -f1)"
}

if [ -f "$qt_prefix/.complete" ]; then
  say "Qt $qt_version for Windows taken from $qt_prefix"
else
  # A build that was interrupted leaves an incomplete prefix. The toolchain
  # goes into the prefix: Qt's installed qt.toolchain.cmake names it by its
  # absolute path, which must outlive this work tree.
  rm -rf "$qt_prefix"
  mkdir -p "$qt_prefix/toolchain"
  cp "$here/scripts/mingw-w64-x86_64.cmake" "$qt_prefix/toolchain/"
  build_qt
fi
[ "$qt_only" = yes ] && exit 0

# The host's build renders the pictures for both builds and judges the
# Windows build's recordings.
timed "building the host's picture tool and recording check" - \
  cmake --build "$linux_build" -j "$jobs" --target wavelength_prerender match_recording
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
mkdir -p "$build"
timed "configuring the lab for Windows" "$build/configure.log" \
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/scripts/mingw-w64-x86_64.cmake" -DWAVELENGTH_QT_PREFIX="$qt_prefix" \
  -DWAVELENGTH_HOST_PRERENDER="$linux_build/tools/wavelength_prerender" \
  -DWAVELENGTH_HOST_BUILD="$linux_build" -DWAVELENGTH_WARNINGS_AS_ERRORS="$werror"
timed "building the lab for Windows" - cmake --build "$build" -j "$jobs"

# The folder: what the program loads, found by following the DLLs each
# file imports, from Qt's prefix and the MinGW runtime; the platform and
# style plugins Qt loads by name; Qt's own Russian texts (the same files as
# the host's, for the same version).
version="$(sed -n 's/^project(wavelength-lab VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
folder="$build/wavelength-lab"
zip="$build/wavelength-lab-$version-windows-x86_64.zip"
objdump=x86_64-w64-mingw32-objdump
mingw_runtime_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
dll_dirs=("$qt_prefix/bin" "$mingw_runtime_dir" /usr/x86_64-w64-mingw32/lib)

make_folder() {
  rm -rf "$folder" "$zip"
  mkdir -p "$folder/platforms" "$folder/styles" "$folder/translations"
  cp "$build/app/wavelength-lab.exe" "$folder/"
  cp "$qt_prefix/plugins/platforms/qwindows.dll" "$folder/platforms/"
  cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
  cp /usr/share/qt6/translations/qtbase_ru.qm "$folder/translations/" 2>/dev/null ||
    say "Qt's Russian translation is not installed (qt6-translations-l10n): its dialogs stay in English"
  # Qt looks for its plugins and translations beside the program.
  printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$folder/qt.conf"
  local pending=("$folder/wavelength-lab.exe" "$folder/platforms/qwindows.dll" "$folder/styles/qwindowsvistastyle.dll")
  local file name dir found
  while ((${#pending[@]})); do
    file="${pending[0]}"
    pending=("${pending[@]:1}")
    while read -r name; do
      [ -e "$folder/$name" ] && continue
      found=""
      for dir in "${dll_dirs[@]}"; do
        [ -f "$dir/$name" ] && { found="$dir/$name"; break; }
      done
      # Not ours to ship: Windows' own (KERNEL32.dll, USER32.dll, …).
      [ -n "$found" ] || continue
      cp "$found" "$folder/"
      pending+=("$folder/$name")
    done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done
  # Debug sections are of no use on a school PC.
  x86_64-w64-mingw32-strip --strip-unneeded "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll
  (cd "$build" && cmake -E tar cf "$zip" --format=zip wavelength-lab)
}
timed "making the folder for Windows" - make_folder
say "the folder: $folder ($(du -sh "$folder" | cut -f1)); the zip: $zip ($(du -h "$zip" | cut -f1))"
