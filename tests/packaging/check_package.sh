#!/bin/bash
# check_package.sh BUILD_DIR: builds the Debian package with CPack and checks
# what it declares and installs, then starts the program it carries.
set -u
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; exit 1; }
deb="$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)"
[ -n "$deb" ] || { fail "no .deb was made"; exit 1; }
echo "package: $(basename "$deb")"

depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libqt6svg6 libasound2 libxrandr2 fonts-liberation2; do
  grep -q "\b$needed\b" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in ./usr/bin/wavelength-lab ./usr/share/applications/wavelength-lab.desktop \
            ./usr/share/icons/hicolor/48x48/apps/wavelength-lab.png \
            ./usr/share/icons/hicolor/scalable/apps/wavelength-lab.svg \
            ./usr/share/metainfo/io.github.wavelength_lab.metainfo.xml; do
  grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/wavelength-lab.desktop"
grep -qx 'Name=Определение длины звуковой волны' "$desktop" || fail "the desktop entry's Name"
grep -qx 'Categories=Education;Science;Physics;' "$desktop" || fail "the desktop entry's Categories"
desktop-file-validate "$desktop" | grep -v '^.*hint:' | grep . && fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.wavelength_lab.metainfo.xml" >"$work/as.log" 2>&1 ||
  { cat "$work/as.log"; fail "appstreamcli validate"; }
file "$root/usr/share/icons/hicolor/48x48/apps/wavelength-lab.png" | grep -q '48 x 48' || fail "the icon is not 48 x 48"

# The installed program starts and keeps running until it is told to stop.
QT_QPA_PLATFORM=offscreen "$root/usr/bin/wavelength-lab" >"$work/run.log" 2>&1 &
pid=$!
for _ in $(seq 1 20); do sleep 0.1; kill -0 "$pid" 2>/dev/null || break; done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  wait "$pid" || fail "the installed program did not end cleanly on SIGTERM"
else
  wait "$pid"; cat "$work/run.log"; fail "the installed program did not start"
fi

[ "$failures" -eq 0 ] && echo "PASS: package" || exit 1
