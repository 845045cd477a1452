#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check_package.sh BUILD_DIR: builds the Debian package with CPack and checks
# what it declares and installs, runs lintian and the desktop and AppStream
# validators on it, then starts the program it carries.
set -u
build="$1"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in lintian appstreamcli desktop-file-validate dpkg-parsechangelog readelf python3 man; do
  command -v "$tool" >/dev/null || { fail "$tool is not installed; the package can't be checked without it"; exit 1; }
done

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; exit 1; }

# Without dpkg-shlibdeps the package would depend on none of the libraries
# the program links: packaging must stop with a word on what to install.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  shlibdeps="$(command -v dpkg-shlibdeps)"
  if (cd "$build" && unshare --mount sh -c 'mount --bind /dev/null "$1" && exec cpack -G DEB -B "$2"' \
        sh "$shlibdeps" "$work/no-shlibdeps") >"$work/no-shlibdeps.log" 2>&1; then
    cat "$work/no-shlibdeps.log"; fail "cpack made a package without dpkg-shlibdeps"
  elif ! grep -q 'sudo apt install dpkg-dev file' "$work/no-shlibdeps.log"; then
    cat "$work/no-shlibdeps.log"; fail "cpack failed without dpkg-shlibdeps but did not say what to install"
  fi
else
  echo "skipped, because hiding dpkg-shlibdeps needs root and unshare: the package made without it is not checked"
fi
deb="$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n 1)"
[ -n "$deb" ] || { fail "no .deb was made"; exit 1; }
echo "package: $(basename "$deb")"
version="$(dpkg-deb -f "$deb" Version)"
# Made on Debian 12 it installs on 12 and 13 and carries no release in its
# name; made on any other release it names that release.
release="$(. /etc/os-release && echo "${ID:-}${VERSION_ID:-}")"
expected_name="wavelength-lab_${version}_amd64.deb"
[ "$release" = debian12 ] || expected_name="wavelength-lab_${version}_${release}_amd64.deb"
[ "$(basename "$deb")" = "$expected_name" ] || fail "the package is named $(basename "$deb"), not $expected_name"

# Lintian: no error and no warning; info and pedantic tags are shown only.
lintian --fail-on none --display-info --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>"$work/lintian.err" ||
  { cat "$work/lintian.err"; fail "lintian did not run"; }
cat "$work/lintian.log"
grep -E '^[EW]: ' "$work/lintian.log" >/dev/null && fail "lintian reports errors or warnings"

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in ./usr/bin/wavelength-lab \
            ./usr/share/applications/io.github.wavelength_lab.desktop \
            ./usr/share/metainfo/io.github.wavelength_lab.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/wavelength-lab.png \
            ./usr/share/icons/hicolor/scalable/apps/wavelength-lab.svg \
            ./usr/share/doc/wavelength-lab/copyright \
            ./usr/share/doc/wavelength-lab/changelog.gz \
            ./usr/share/man/man1/wavelength-lab.1.gz \
            ./usr/share/man/ru/man1/wavelength-lab.1.gz; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
binary="$root/usr/bin/wavelength-lab"

# Depends: what dpkg-shlibdeps finds, with version floors, plus what the
# program only loads at run time; nothing it doesn't need.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
# Package names alone, one a line, alternatives included.
depends_names="$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d ' ')"
has_dependency() { grep -qxF "$1" <<<"$depends_names"; }
for needed in libqt6widgets6 libxcb1 libxcb-randr0 libgcc-s1 libstdc++6 qt6-translations-l10n qt6-wayland \
              libwayland-client0; do
  has_dependency "$needed" || fail "Depends lacks $needed"
done
# Named by what the packaging machine has: Debian 13's 64-bit time_t
# libraries are packages of other names, which dpkg-shlibdeps gives there.
#   library's package on 12 | its package where this one is installed
while read -r older newer; do
  needed="$older"
  dpkg-query -W -f='${Status}' "$newer" 2>/dev/null | grep -q 'install ok installed' && needed="$newer"
  has_dependency "$needed" || fail "Depends lacks $needed"
done <<'EOF'
libasound2 libasound2t64
libqt6core6 libqt6core6t64
EOF
# Alternatives that hold on Debian 12 and 13 alike: Qt's SVG image plugin,
# which no picture loads without, in libqt6svg6 before 6.7.2-5 and in
# qt6-svg-plugins since; Liberation 2, fonts-liberation2 on 12, where
# fonts-liberation is still version 1, and fonts-liberation on 13.
for alternatives in 'qt6-svg-plugins | libqt6svg6 (<< 6.7.2-5~)' 'fonts-liberation (>= 1:2) | fonts-liberation2'; do
  grep -qF -- "$alternatives" <<<"$depends" || fail "Depends lacks $alternatives"
done
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends has no version floor for libc6"
has_dependency qt6-qpa-plugins && fail "Depends has qt6-qpa-plugins, which holds no plugin the program uses"
# Every library the binary links directly comes from a package that Depends names.
while read -r library path; do
  owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null)"
  owner="$(head -n 1 <<<"$owner" | cut -d: -f1)"
  if [ -z "$owner" ]; then fail "no installed package holds $library ($path)"
  else has_dependency "$owner" || fail "Depends lacks $owner, which holds $library"; fi
done < <(ldd "$binary" | awk -v needed="$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" \
           'BEGIN { split(needed, names, "\n"); for (i in names) direct[names[i]] = 1 }
            $2 == "=>" && ($1 in direct) {print $1, $3}')

# Stripped, and linked with relro and immediate binding, with the stack protector.
file -b "$binary" | grep -q ', stripped' || fail "the binary is not stripped: $(file -b "$binary")"
readelf -S "$binary" | grep -Eq '\.(symtab|debug_info)' && fail "the binary keeps its symbol table or debug info"
readelf -l "$binary" | grep -q GNU_RELRO || fail "the binary is not linked with relro"
readelf -d "$binary" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "the binary is not linked with -z now"
readelf -W --dyn-syms "$binary" | grep -q __stack_chk_fail || fail "the binary is not built with the stack protector"

# The licence: GPL-3.0-or-later, in the repository and in the package.
cmp -s "$source_dir/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL-3 text"
copyright="$root/usr/share/doc/wavelength-lab/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'Files: \*' "$copyright" || fail "the copyright file has no stanza for all files"
[ "$(grep -c '^License: GPL-3.0-or-later$' "$copyright")" -ge 2 ] ||
  fail "the copyright file does not give GPL-3.0-or-later with its text"
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "the copyright file does not point at the licence text"

# The changelog: compressed without name or time, and about this version.
changelog="$root/usr/share/doc/wavelength-lab/changelog.gz"
gzip -t "$changelog" || fail "changelog.gz is not gzip"
[ "$(od -An -tx1 -j3 -N5 "$changelog" | tr -d ' ')" = "0000000000" ] ||
  fail "changelog.gz keeps a file name or a time stamp (gzip -n)"
zcat "$changelog" >"$work/changelog"
changelog_version="$(dpkg-parsechangelog -l "$work/changelog" -S Version)"
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, the package is $version"
changelog_date="$(date -u -d "$(dpkg-parsechangelog -l "$work/changelog" -S Date)" +%F)"

# The manual pages: English and Russian, formatted without warnings, each
# telling about the display mode and the sound channel.
while read -r page words; do
  gzip -t "$root/$page" || { fail "$page is not gzip"; continue; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/$page" >"$work/page.txt" 2>"$work/page.err"
  [ -s "$work/page.err" ] && { cat "$work/page.err"; fail "$page has formatting warnings"; }
  for word in ${words//,/ }; do
    grep -q -- "$word" "$work/page.txt" || fail "$page does not mention $word"
  done
  # The logging names are typed by hand: at no width may one be hyphenated across a line.
  for width in 64 72 80 100; do
    LC_ALL=C.UTF-8 MANWIDTH=$width man -E UTF-8 -l "$root/$page" >"$work/page-$width.txt" 2>/dev/null
  done
  python3 - "$root/$page" "$work"/page-*.txt >"$work/names.log" 2>&1 <<'NAMES' || fail "$page: its logging names could not be read"
import gzip, re, sys
name = r"(?<![\w.-])wavelength-lab\.[a-z][a-z-]*[a-z](?![\w-])"
source = re.findall(name, gzip.open(sys.argv[1], "rt").read().replace("\\-", "-").replace("\\%", ""))
if not source:
    print("lists no logging name")
for path in sys.argv[2:]:
    shown = re.findall(name, open(path).read())
    for missing in sorted(set(source)):
        if shown.count(missing) < source.count(missing):
            print(f"{missing} is broken across a line in {path.rsplit('/', 1)[-1]}")
NAMES
  while read -r problem; do fail "$page: $problem"; done <"$work/names.log"
done <<'EOF'
usr/share/man/man1/wavelength-lab.1.gz 1024×768,right,default,PulseAudio,PipeWire
usr/share/man/ru/man1/wavelength-lab.1.gz 1024×768,правом,default,PulseAudio,PipeWire,ФАЙЛЫ
EOF

# The desktop entry and the metainfo share one id, and the window's class
# matches the entry.
desktop="$root/usr/share/applications/io.github.wavelength_lab.desktop"
metainfo="$root/usr/share/metainfo/io.github.wavelength_lab.metainfo.xml"
grep -qx 'Name=Определение длины звуковой волны' "$desktop" || fail "the desktop entry's Name"
# One main category, so that every menu lists the lab once; Physics places it within.
grep -qx 'Categories=Education;Physics;' "$desktop" || fail "the desktop entry's Categories"
grep -qx 'Exec=wavelength-lab' "$desktop" || fail "the desktop entry's Exec"
grep -qx 'StartupWMClass=wavelength-lab' "$desktop" || fail "the desktop entry's StartupWMClass is not the binary's name"
# Its hints too: the one about two main categories is what put the lab twice in Xfce's menu.
desktop-file-validate "$desktop" | grep . && fail "desktop-file-validate"
appstreamcli validate --pedantic --no-net "$metainfo" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "appstreamcli validate --pedantic"; }
python3 - "$metainfo" "$version" "$changelog_date" "$source_dir" >"$work/metainfo.log" 2>&1 <<'EOF' || fail "metainfo could not be read"
import os, sys, xml.etree.ElementTree as ET
path, version, date, source = sys.argv[1:]
root = ET.parse(path).getroot()
def text(tag):
    element = root.find(tag)
    return element.text.strip() if element is not None and element.text else ""
if text("id") != "io.github.wavelength_lab":
    print("id is", text("id"))
if text("launchable[@type='desktop-id']") != text("id") + ".desktop":
    print("the launchable is not", text("id") + ".desktop")
if not text("developer_name"):
    print("no developer name")
if root.find("content_rating[@type='oars-1.1']") is None:
    print("no OARS content rating")
releases = root.findall("releases/release")
if not releases or releases[0].get("version") != version or releases[0].get("date") != date:
    print("the latest release is not", version, "of", date, "as in the changelog")
images = [i.text.strip() for i in root.findall("screenshots/screenshot/image")]
if not images:
    print("no screenshots")
for url in images:
    if not url.startswith("https://"):
        print("screenshot", url, "is not https")
    if not os.path.exists(os.path.join(source, "docs/screenshots", os.path.basename(url))):
        print("screenshot", url, "is not one of docs/screenshots")
EOF
while read -r problem; do fail "metainfo: $problem"; done <"$work/metainfo.log"
file "$root/usr/share/icons/hicolor/48x48/apps/wavelength-lab.png" | grep -q '48 x 48' || fail "the icon is not 48 x 48"

# The installed program starts and keeps running until it is told to stop,
# with no way to the caller's own display: there it would switch the user's
# screen, or raise the user's own lab and exit.
env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY QT_QPA_PLATFORM=offscreen "$binary" >"$work/run.log" 2>&1 &
pid=$!
for _ in $(seq 1 20); do sleep 0.1; kill -0 "$pid" 2>/dev/null || break; done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  wait "$pid" || fail "the installed program did not end cleanly on SIGTERM"
else
  wait "$pid"; cat "$work/run.log"; fail "the installed program did not start"
fi

[ "$failures" -eq 0 ] && echo "PASS: package" || exit 1
