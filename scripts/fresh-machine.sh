#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# fresh-machine.sh [tests-on-pipewire] [tests-on-trixie] [package]
# Runs the README's commands on fresh minimal Debian 12 and 13 roots, as a
# user with sudo would on a machine just installed, to show that the scripts
# bring everything they need themselves. Each root is made by mmdebstrap from
# the host's apt sources (the same mirrors, the release's own suites) and
# entered with new mount and pid namespaces; the repository goes in as a
# clone of the committed HEAD, as CI sees it.
#
#   tests-on-pipewire  PipeWire's pulse server and no pulseaudio, as on Debian
#                      12's GNOME desktop: the README's test command (main
#                      suite), then nothing removed and no pulseaudio.
#   tests-on-trixie    the same on Debian 13.
#   package            the run set-up alone builds the package on Debian 12;
#                      the .deb then goes into fresh PipeWire roots of Debian
#                      12 and 13, once without and once with what it
#                      recommends: no pulseaudio, every library resolves, the
#                      program runs with its pictures, and purge with
#                      autoremove leaves none of its files behind.
#
# All run when none is named. Needs root (it asks sudo otherwise),
# mmdebstrap and the network. Downloaded packages are kept for the next run
# in ~/.cache/wavelength-lab/fresh-machine (root's home); the roots live in a
# temporary folder removed at exit. Exits non-zero when any check fails.
set -uo pipefail
export LC_ALL=C  # one collation for sort and comm
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ -n "${WAVELENGTH_IN_FRESH_MACHINE:-}" ]; then
  echo "fresh-machine.sh: this is already a root that fresh-machine.sh made; not going deeper" >&2
  exit 2
fi
scenarios=()
for argument in "$@"; do
  case "$argument" in
  tests-on-pipewire | tests-on-trixie | package) scenarios+=("$argument") ;;
  *) echo "usage: $0 [tests-on-pipewire] [tests-on-trixie] [package]" >&2; exit 2 ;;
  esac
done
((${#scenarios[@]})) || scenarios=(package tests-on-pipewire tests-on-trixie)

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi
for tool in mmdebstrap unshare chroot git dpkg-query; do
  command -v "$tool" >/dev/null || { echo "fresh-machine.sh: $tool is not installed" >&2; exit 1; }
done

host_sources=()
for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
  [ -s "$file" ] && host_sources+=("$file")
done
((${#host_sources[@]})) || { echo "fresh-machine.sh: the host has no apt sources to make the roots from" >&2; exit 1; }
host_codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
case "$host_codename" in
bookworm | trixie) ;;
*) echo "fresh-machine.sh: the host is ${host_codename:-of no release}; its apt sources make only bookworm and trixie roots here" >&2; exit 1 ;;
esac

cache="${XDG_CACHE_HOME:-$HOME/.cache}/wavelength-lab/fresh-machine/archives"
mkdir -p "$cache/partial" || exit 1
work="$(mktemp -d "${TMPDIR:-/var/tmp}/wavelength-fresh-machine.XXXXXX")" || exit 1
# apt downloads as _apt, which must reach the roots' lists.
chmod 755 "$work"
namespace_pid=""
failures=()
summary=()

mounts_under() {
  awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Removes a root, but never through a mount: a bound /dev or /sys would be
# emptied with it.
remove_tree() {
  local tree="$1" point
  for point in $(mounts_under "$tree"); do umount -l "$point" 2>/dev/null; done
  if [ -n "$(mounts_under "$tree")" ]; then
    echo "fresh-machine.sh: $tree is still mounted on, so it is left in place:" >&2
    mounts_under "$tree" >&2
    return 1
  fi
  rm -rf --one-file-system "$tree"
}

# Ends the namespaces in_namespaces made. Killing their init, unshare's one
# child, makes the kernel kill every process of the pid namespace, and
# unshare ends only once init is reaped, after all of them; the mounts of the
# mount namespace go with it. Killing unshare itself would return before that.
stop_namespaces() {
  local init
  init="$(cat /proc/"$namespace_pid"/task/*/children 2>/dev/null)"
  kill -KILL ${init:-"$namespace_pid"} 2>/dev/null
  wait "$namespace_pid" 2>/dev/null
}

cleanup() {
  local status=$? proc
  trap - EXIT INT TERM HUP
  [ -z "$namespace_pid" ] || stop_namespaces
  # Nothing chrooted into a root may go on writing in it while it is removed.
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/root" 2>/dev/null)" in "$work"/*) kill -KILL "${proc#/proc/}" 2>/dev/null ;; esac
  done
  remove_tree "$work" || status=1
  exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

say() { echo "== fresh machine: $*"; }
fail() { echo "FAIL: $*"; failures+=("$*"); }

# The Debian release of each codename, for what is said.
declare -A release_number=([bookworm]=12 [trixie]=13)

# sources_for CODENAME: the host's apt sources with the host's suites
# (bookworm, bookworm-updates, bookworm-security) turned into CODENAME's, in
# files under the work folder; prints their paths, one a line.
sources_for() {
  local codename="$1" file out index=0
  mkdir -p "$work/sources-$codename"
  for file in "${host_sources[@]}"; do
    index=$((index + 1))
    out="$work/sources-$codename/$index-$(basename "$file")"
    case "$file" in
    *.sources) sed "/^Suites:/s/\<$host_codename\>/$codename/g" "$file" >"$out" ;;
    *) sed -E "s/^(deb(-src)?([[:space:]]+\[[^]]*\])?[[:space:]]+[^[:space:]]+[[:space:]]+)$host_codename(-[a-z]+)?([[:space:]])/\1$codename\4\5/" "$file" >"$out" ;;
    esac
    echo "$out"
  done
}

# Runs in the new namespaces: what a booted machine has mounted, a private
# /dev/shm, the shared package cache, then the command chrooted. The mounts
# need no unmounting: they end with the mount namespace.
enter_root() {
  set -e
  local root="$1" cache="$2"; shift 2
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  mount --bind "$cache" "$root/var/cache/apt/archives"
  cp -L --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
  set +e
  exec chroot "$root" "$@"
}

# in_namespaces COMMAND...: runs COMMAND in new mount and pid namespaces, in
# the background so that a signal reaches the trap at once.
in_namespaces() {
  unshare --mount --propagation private --pid --fork --kill-child "$@" </dev/null &
  namespace_pid=$!
  wait "$namespace_pid"
  local status=$?
  namespace_pid=""
  return "$status"
}

# A desktop's sound as on Debian 12's GNOME: PipeWire with its pulse server,
# and what these recommend (its D-Bus user session on systemd, rtkit), as apt
# installs them.
pipewire=pipewire,pipewire-pulse,wireplumber
system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
user_path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games

# as_root ROOT SCRIPT: SCRIPT in bash as the root's root, in a clean environment.
as_root() {
  in_namespaces bash -c "$(declare -f enter_root); enter_root \"\$@\"" enter_root "$1" "$cache" \
    env -i HOME=/root USER=root LOGNAME=root PATH="$system_path" LANG=C.UTF-8 WAVELENGTH_IN_FRESH_MACHINE=1 \
    DEBIAN_FRONTEND=noninteractive bash -c "$2"
}

# as_user ROOT SCRIPT [NAME=VALUE...]: SCRIPT in bash as the root's user lab,
# from its home, with what a fresh login has and nothing of the host's
# session: no display, no runtime directory, no sound server.
as_user() {
  local root="$1" script="$2"; shift 2
  in_namespaces bash -c "$(declare -f enter_root); enter_root \"\$@\"" enter_root "$root" "$cache" \
    setpriv --reuid=lab --regid=lab --init-groups \
    env -i HOME=/home/lab USER=lab LOGNAME=lab SHELL=/bin/bash PATH="$user_path" LANG=C.UTF-8 \
    WAVELENGTH_IN_FRESH_MACHINE=1 "$@" bash -c "cd && $script"
}

# make_root CODENAME DIR PACKAGE,... [recommends]: a minimal Debian of
# CODENAME with PACKAGEs, with what they recommend when asked to, and a user
# lab who may sudo without a password.
make_root() {
  local codename="$1" root="$2" include="$3" options=() sources
  mapfile -t sources < <(sources_for "$codename")
  if [ "${4:-}" = recommends ]; then
    options=(--aptopt='APT::Install-Recommends "true"')
    say "making a minimal Debian ${release_number[$codename]} root with $include and what they recommend"
  else
    say "making a minimal Debian ${release_number[$codename]} root with $include"
  fi
  # The cache is bound in for the download and unbound before mmdebstrap
  # cleans the root's own.
  in_namespaces mmdebstrap --variant=minbase --include="$include" --skip=essential/unlink "${options[@]}" \
    --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\" && mount --bind '$cache' \"\$1/var/cache/apt/archives\"" \
    --customize-hook='umount "$1/var/cache/apt/archives"' \
    "$codename" "$root" "${sources[@]}" || return 1
  # What --aptopt left there; apt's own defaults hold on a fresh machine.
  rm -f "$root/etc/apt/apt.conf.d/99mmdebstrap"
  # The installer writes these; minbase has neither.
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    "$(cat "$root/etc/hostname")" >"$root/etc/hosts"
  chroot "$root" useradd --create-home --shell /bin/bash --user-group lab || return 1
  if [ -d "$root/etc/sudoers.d" ]; then
    echo 'lab ALL=(ALL:ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/lab"
    chmod 0440 "$root/etc/sudoers.d/lab"
  fi
}

# clone_into ROOT: the host repository's committed HEAD in ~lab/wavelength-lab.
clone_into() {
  local root="$1" head
  head="$(git -C "$here" rev-parse HEAD)" || return 1
  git clone --quiet --no-hardlinks "$here" "$root/home/lab/wavelength-lab" || return 1
  [ "$(git -C "$root/home/lab/wavelength-lab" rev-parse HEAD)" = "$head" ] ||
    { echo "fresh-machine.sh: the clone is not at HEAD $head" >&2; return 1; }
  chown -R --reference="$root/home/lab" "$root/home/lab/wavelength-lab"
  say "cloned $(git -C "$here" log -1 --format='%h %s' HEAD)"
}

# installed_packages ROOT: the packages installed in ROOT, read from outside.
installed_packages() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Status} ${binary:Package}\n' |
    awk '$1 == "installed" { print $2 }' | sort
}

# check_packages WHAT BEFORE AFTER: no package of BEFORE is gone, and no
# pulseaudio came in to replace PipeWire.
check_packages() {
  local what="$1" before="$2" after="$3" gone
  gone="$(comm -23 "$before" "$after")"
  [ -z "$gone" ] || fail "$what removed packages: $(echo $gone)"
  grep -qx 'pulseaudio\(:.*\)\?' "$after" && fail "$what installed pulseaudio beside PipeWire"
  echo "$what: $(comm -13 "$before" "$after" | wc -l) packages added, $(echo "$gone" | grep -c .) removed"
}

# failed_tests LOG: ctest's list of failed tests in LOG, on one line.
failed_tests() {
  local names
  names="$(sed -n '/^The following tests FAILED:/,/^Errors while running CTest/{s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p}' "$1")"
  [ -z "$names" ] || echo ": $(echo $names)"
}

# tests_on CODENAME: the README's test command, main suite, on a fresh
# PipeWire root of CODENAME.
tests_on() {
  local codename="$1" root="$work/tests-on-$1" status on
  on="PipeWire on Debian ${release_number[$codename]}"
  make_root "$codename" "$root" git,sudo,ca-certificates,"$pipewire" recommends ||
    { fail "the root for $on could not be made"; return; }
  clone_into "$root" || { fail "the repository could not be cloned into the root for $on"; return; }
  installed_packages "$root" >"$work/before"
  say "./scripts/setup.sh && ./scripts/run-tests.sh (main suite) on $on"
  # The main suite only: the sanitizer builds would double CI's time and
  # depend on nothing of the machine that the main suite doesn't. The output
  # goes to the log through tee while as_user stays in this shell, where the
  # traps can end its namespace.
  local log="$work/tests-on-$codename.log" tee_fd tee_pid
  exec {tee_fd}> >(tee "$log")
  tee_pid=$!
  as_user "$root" 'cd wavelength-lab && ./scripts/setup.sh && ./scripts/run-tests.sh' WAVELENGTH_SUITES=main \
    >&"$tee_fd" 2>&1
  status=$?
  exec {tee_fd}>&-
  wait "$tee_pid"
  [ "$status" -eq 0 ] || fail "the README's test command exited $status on $on$(failed_tests "$log")"
  installed_packages "$root" >"$work/after"
  check_packages "the README's test command on $on" "$work/before" "$work/after"
  remove_tree "$root"
}

scenario_tests_on_pipewire() { tests_on bookworm; }
scenario_tests_on_trixie() { tests_on trixie; }

# The piuparts-style listing: every path outside what apt, dpkg, logs and
# homes change anyway.
list_files() {
  (cd "$1" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./var/cache -o -path ./var/lib/apt \
      -o -path ./var/lib/dpkg -o -path ./var/log -o -path ./tmp -o -path ./root -o -path ./home \) -prune \
      -o -printf '%y %P\n') | sort
}

# check_purged ROOT: after the purge, none of the package's files is left (a
# folder that was there before the install may stay), and the listing is as it
# was before the install, but for the packages APT keeps for the system's own.
check_purged() {
  local root="$1" path left=0 kept weak unexplained package
  while read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$root$path" ] || [ -L "$root$path" ] || continue
    [ -d "$root$path" ] && [ ! -L "$root$path" ] && grep -qxF "d ${path#/}" "$work/files-before" && continue
    echo "  left behind: $path"; left=1
  done <"$work/package-files"
  [ "$left" -eq 0 ] || fail "the purged package left its files behind"
  # autoremove keeps a package that one installed before suggests or
  # recommends: Debian 13's libsystemd-shared suggests libelf1t64 and
  # libp11-kit0, which the lab's libraries bring. Those alone may stay, with
  # their files; any other package left is the purge's fault.
  : >"$work/kept-files"
  installed_packages "$root" >"$work/after-purge"
  kept="$(comm -13 "$work/before" "$work/after-purge" | sed 's/:.*//')"
  if [ -n "$kept" ]; then
    as_root "$root" 'apt-get -s -o APT::AutoRemove::RecommendsImportant=false -o APT::AutoRemove::SuggestsImportant=false autoremove' |
      sed -n 's/^Remv \([^ ]*\).*/\1/p' | sort >"$work/weakly-kept"
    unexplained="$(comm -23 <(echo "$kept") "$work/weakly-kept")"
    [ -z "$unexplained" ] || fail "the purge left packages installed: $(echo $unexplained)"
    echo "kept by autoremove for what the system's own packages suggest or recommend: $(echo $kept)"
    for package in $kept; do
      chroot "$root" dpkg-query -L "$package" | sed 's|^/||'
    done | sort -u >"$work/kept-files"
  fi
  list_files "$root" >"$work/files-after"
  diff -U0 "$work/files-before" "$work/files-after" | grep '^[-+][^-+]' |
    awk 'FILENAME == ARGV[1] { kept[$0] = 1; next } !(substr($0, 4) in kept)' "$work/kept-files" - >"$work/files-diff"
  if [ -s "$work/files-diff" ]; then
    sed 's/^+/  appeared: /; s/^-/  vanished: /' "$work/files-diff"
    fail "install and purge changed the file system outside the package database and caches"
  fi
}

# install_and_purge ROOT DEB WHAT [APT-OPTION...]: DEB installed with apt,
# then purged with what it brought; WHAT names the installation.
install_and_purge() {
  local root="$1" deb="$2" what="$3" name; shift 3
  name="$(basename "$deb")"
  installed_packages "$root" >"$work/before"
  list_files "$root" >"$work/files-before"

  say "apt-get install -y $* ./$name: $what"
  as_root "$root" "cd /tmp && apt-get install -y -q $* ./$name" || { fail "apt-get install $* ./$name failed: $what"; return 1; }
  installed_packages "$root" >"$work/after"
  check_packages "installing the package: $what" "$work/before" "$work/after"
  chroot "$root" dpkg-query -L wavelength-lab >"$work/package-files"

  say "the installed program: $what"
  as_root "$root" 'ldd /usr/bin/wavelength-lab /usr/lib/wavelength-lab/wavelength-lab-speech.so' >"$work/ldd" 2>&1 ||
    { cat "$work/ldd"; fail "ldd could not read the installed program and its speech module: $what"; }
  grep 'not found' "$work/ldd" && fail "libraries of the installed program do not resolve: $what"
  as_user "$root" "$(declare -f run_a_while start_program); start_program $(dpkg-deb -f "$deb" Version)" ||
    fail "the installed program did not run: $what"

  say "apt-get purge -y wavelength-lab, apt-get autoremove --purge -y: $what"
  as_root "$root" 'apt-get purge -y -q wavelength-lab && apt-get autoremove --purge -y -q' ||
    { fail "purging the package failed: $what"; return 1; }
  check_purged "$root"
}

scenario_package() {
  local root="$work/package-build" built deb status codename
  make_root bookworm "$root" git,sudo,ca-certificates || { fail "the build root could not be made"; return; }
  clone_into "$root" || { fail "the repository could not be cloned into the build root"; return; }
  installed_packages "$root" >"$work/before"
  say "./scripts/setup.sh && cmake --build build --target package"
  as_user "$root" 'cd wavelength-lab && ./scripts/setup.sh && cmake --build build --target package'
  status=$?
  installed_packages "$root" >"$work/after"
  check_packages "the README's run set-up" "$work/before" "$work/after"
  [ "$status" -eq 0 ] || { fail "the run set-up and the package build exited $status"; return; }
  built=("$root"/home/lab/wavelength-lab/build/wavelength-lab_*.deb)
  [ "${#built[@]}" -eq 1 ] && [ -f "${built[0]}" ] || { fail "the build made no single package: ${built[*]}"; return; }
  deb="$work/$(basename "${built[0]}")"
  cp "${built[0]}" "$deb"
  remove_tree "$root"
  echo "package: $(basename "$deb")"
  dpkg-deb -f "$deb" Depends Recommends

  # One package for both releases. Without what it recommends it must still
  # draw its pictures and find every library; the purge after the first
  # install leaves the root as it was for the second.
  for codename in bookworm trixie; do
    root="$work/package-install-$codename"
    make_root "$codename" "$root" "$pipewire" recommends ||
      { fail "the install root of Debian ${release_number[$codename]} could not be made"; continue; }
    cp "$deb" "$root/tmp/"
    # A fresh machine has its package lists; mmdebstrap cleans them away.
    as_root "$root" 'apt-get update -qq' || { fail "apt-get update in the install root"; remove_tree "$root"; continue; }
    install_and_purge "$root" "$deb" "Debian ${release_number[$codename]} with PipeWire, no recommends" \
      --no-install-recommends &&
      install_and_purge "$root" "$deb" "Debian ${release_number[$codename]} with PipeWire and recommends"
    # Drops from the shared cache what the archive no longer has.
    as_root "$root" 'apt-get -qq autoclean'
    remove_tree "$root"
  done
}

# run_a_while LOG ARGUMENT...: the installed program with ARGUMENTs, told to
# stop with SIGTERM if it still runs after 2 s; returns its exit status and
# sets ended_alone to yes when it exited before that.
run_a_while() {
  local log="$1" pid; shift
  wavelength-lab "$@" >"$log" 2>&1 &
  pid=$!
  ended_alone=yes
  for _ in $(seq 20); do sleep 0.1; kill -0 "$pid" 2>/dev/null || break; done
  if kill -0 "$pid" 2>/dev/null; then ended_alone=no; kill -TERM "$pid"; fi
  wait "$pid"
}

# start_program VERSION, in the install root: --version prints VERSION and the
# program, started on the offscreen platform, draws its pictures and ends
# cleanly on SIGTERM. A
# program that doesn't know --version yet starts the lab with it, which then
# counts as the start.
start_program() {
  local version="$1" status
  export QT_QPA_PLATFORM=offscreen
  run_a_while /tmp/version.log --version
  status=$?
  cat /tmp/version.log
  if [ "$ended_alone" = no ]; then
    echo "wavelength-lab --version started the lab (no --version yet), which exited $status on SIGTERM"
    [ "$status" -eq 0 ]
    return
  fi
  [ "$status" -eq 0 ] || { echo "wavelength-lab --version exited $status"; return 1; }
  grep -qF "$version" /tmp/version.log || { echo "wavelength-lab --version does not print $version"; return 1; }
  # At a scale the build rendered no pictures for, so that the start draws
  # them from their SVG through Qt's image plugin.
  QT_SCALE_FACTOR=1.5 run_a_while /tmp/start.log
  status=$?
  if [ "$ended_alone" = yes ]; then
    echo "wavelength-lab ended by itself with $status before it was told to:"; cat /tmp/start.log; return 1
  fi
  echo "wavelength-lab started offscreen at scale 1.5 and exited $status on SIGTERM"
  [ "$status" -eq 0 ] || { cat /tmp/start.log; return 1; }
  # A picture that Qt's SVG image plugin can't read is named on standard error.
  if grep -q '\.svg: ' /tmp/start.log; then
    echo "the pictures did not load:"; cat /tmp/start.log; return 1
  fi
}

for scenario in "${scenarios[@]}"; do
  started=$SECONDS
  before="${#failures[@]}"
  "scenario_${scenario//-/_}"
  result=passed
  [ "${#failures[@]}" -eq "$before" ] || result=FAILED
  summary+=("$scenario: $result in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s")
done

say "summary"
printf '%s\n' "${summary[@]}"
for failure in "${failures[@]}"; do echo "FAIL: $failure"; done
[ "${#failures[@]}" -eq 0 ]
