#!/usr/bin/env bash
# Makes a Debian root file system of another release, with that release's own packaged OBS Studio and Qt 6
# and everything the plug-in and its tests build against, so they can be built and run against that OBS
# (scripts/lib/in-root.sh runs commands inside it). Prints the root's absolute path as the last line of its
# output; everything else goes to stderr.
#
#   scripts/lib/debian-root.sh SUITE        SUITE: trixie (OBS 30, Qt 6.8), sid (OBS 32, Qt 6.11) or
#                                           bookworm (OBS 29, Qt 5.15, for the Qt 5 package's tests)
#
# The root is kept in ${XDG_CACHE_HOME:-$HOME/.cache}/vexra/roots/SUITE-<hash>, the hash taken over the
# package list, the mmdebstrap options and the recipe number below, and is reused at once when present. It
# is made in a temporary folder beside it and renamed into place only when complete, so an interrupted run
# leaves nothing that looks finished; a lock makes a concurrent run wait and reuse the result. A failed run
# keeps its log as <folder>.log. Packages come from the mirror this machine's own apt sources use.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=scripts/lib/deps.sh
source "$repo/scripts/lib/deps.sh"

# Raised whenever the way the root is made changes in a way the package list and options do not show.
recipe=1

# The apt variant has no mount(8), which scripts/lib/with-test-ca.sh uses inside the root.
# Recommends are not installed, so what OBS loads at run time is named outright: its plug-ins (the main
# window wants the encoders, outputs and sources at start), Qt's X11 platform plug-in and SVG icon loader,
# and Mesa's software OpenGL (EGL for OBS, GLX for Xvfb; Depends bring them today, named so they stay).
# gdb reads the core of an OBS that crashed in a real-OBS test, which decides whether it starts once more.
# passwd brings useradd, which makes the tests' user at the end (not essential from Debian 13 on).
run_packages=(
  mount util-linux procps file python3 ca-certificates openssl libnss3-tools gdb passwd
  obs-studio obs-plugins
  xvfb xauth x11-utils imagemagick fonts-dejavu-core
  libegl-mesa0 libglx-mesa0 libgl1-mesa-dri
)
# The plug-in and its tests are built in the Qt 6 roots, and their packages made and checked there.
build_packages=(
  binutils cmake ninja-build g++ pkgconf libssl-dev
  libobs-dev qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-plugins qt6-webengine-dev
  libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libgtest-dev libx11-dev libcpp-httplib-dev
  dpkg-dev lintian
)
# Debian 12's OBS 29 is built with Qt 5: its root only runs OBS with the Qt 5 package, built on the machine
# (itself a Debian 12) together with the test programs that run beside it. The root has no package lists,
# so the package's own libraries are there already (libzip, libcurl), and so are those of the test
# programs (cpp-httplib for the double, libcurl for the obs-browser stand-in).
qt5_run_packages=(libqt5svg5 libzip4 libcurl4 libcpp-httplib0.11 libqt5webenginewidgets5 libqt5quickwidgets5
  libqt5webchannel5)

say() { echo "debian-root: $*" >&2; }
fail() { say "$*"; exit 1; }

[ $# -eq 1 ] || fail "usage: $0 SUITE (trixie, sid or bookworm)"
suite=$1
case "$suite" in
  trixie | sid) packages=("${run_packages[@]}" "${build_packages[@]}") ;;
  bookworm) packages=("${run_packages[@]}" "${qt5_run_packages[@]}") ;;
  *) fail "unknown suite '$suite' (trixie, sid or bookworm)" ;;
esac
[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap's root mode, chroot and mounts)"

# The URI of the apt source that serves this machine's own release (its main archive, not -security),
# from the one-line lists and the deb822 files alike, in the order apt reads them.
host_mirror() {
  local codename file
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    case "$file" in
      *.sources)
        # Comments and blank-looking lines out first, so paragraph mode sees one stanza per record.
        sed -e '/^[[:space:]]*#/d' -e 's/^[[:space:]]*$//' "$file" | awk -v want="$codename" '
          BEGIN { RS = ""; FS = "\n" }
          {
            delete f; key = ""
            for (i = 1; i <= NF; i++) {
              line = $i
              if (line ~ /^[ \t]/) { f[key] = f[key] " " line; continue }
              key = tolower(substr(line, 1, index(line, ":") - 1))
              f[key] = substr(line, index(line, ":") + 1)
            }
            if (tolower(f["enabled"]) ~ /no/) next
            if (!has(f["types"], "deb") || !has(f["suites"], want) || !has(f["components"], "main")) next
            n = split(f["uris"], uris, /[ \t]+/)
            for (i = 1; i <= n; i++) if (uris[i] != "") { print uris[i]; exit }
          }
          function has(list, word,   n, w, i) {
            n = split(list, w, /[ \t]+/)
            for (i = 1; i <= n; i++) if (w[i] == word) return 1
            return 0
          }'
        ;;
      *)
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk -v want="$codename" '
          $1 == "deb" && $3 == want {
            for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit }
          }'
        ;;
    esac
  done | awk 'NR == 1' # reads to the end: an early exit would fail the loop with SIGPIPE
}

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# The mirror's Release files are past their Valid-Until; the setting goes into the root, so apt in it works
# later too. Docs, manuals and translations are left out: less to unpack and to keep. The merged-usr
# hook sets up /usr the way debootstrap does, without the usrmerge package. /etc/hosts names localhost,
# which the tests' loopback servers are reached by.
# shellcheck disable=SC2016 # the hook's $1 is the root, expanded by mmdebstrap's shell
options=(
  --mode=root
  --variant=apt
  --components=main
  "--keyring=$keyring"
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr
  '--aptopt=Acquire::Check-Valid-Until "false"'
  '--aptopt=Acquire::Languages "none"'
  --dpkgopt=force-unsafe-io
  '--dpkgopt=path-exclude=/usr/share/doc/*'
  '--dpkgopt=path-exclude=/usr/share/man/*'
  '--dpkgopt=path-exclude=/usr/share/info/*'
  '--dpkgopt=path-exclude=/usr/share/locale/*'
  '--dpkgopt=path-include=/usr/share/locale/locale.alias'
  '--dpkgopt=path-exclude=/usr/share/qt6/translations/*'
  '--customize-hook=printf "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n" > "$1/etc/hosts"'
  # The unprivileged user the tests run the page engine as (scripts/lib/test-user.sh).
  '--customize-hook=chroot "$1" useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin vexra-test'
  "--include=$(IFS=,; echo "${packages[*]}")"
)
hash=$(printf '%s\n' "recipe $recipe" "${options[@]}" | sha256sum | cut -c1-12)
roots=${XDG_CACHE_HOME:-$HOME/.cache}/vexra/roots
name="$suite-$hash"
target="$roots/$name"
marker=etc/vexra-root

if [ -f "$target/$marker" ]; then
  say "using $target"
  echo "$target"
  exit 0
fi

mirror=$(host_mirror)
[ -n "$mirror" ] || fail "no apt source for this machine's own release (main) found in /etc/apt/sources.list or /etc/apt/sources.list.d/"
vexra_install_missing mmdebstrap debian-archive-keyring >&2
[ -s "$keyring" ] || fail "$keyring is missing"

mkdir -p "$roots"
exec 9>"$target.lock"
if ! flock -n 9; then
  say "waiting for another run that is making $name"
  flock 9
fi
if [ -f "$target/$marker" ]; then
  say "using the root another run just made in $target"
  echo "$target"
  exit 0
fi

# Anything still mounted below a folder (an earlier mmdebstrap killed outright) must never be removed with it.
remove_tree() {
  if awk -v p="$1/" 'index($5 "/", p) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    fail "something is still mounted below $1; unmount it and remove the folder by hand"
  fi
  rm -rf --one-file-system "$1"
}

# Temporary folders end in the pid of the run that made them; those whose run is gone are left over.
for stale in "$roots"/*.tmp.*; do
  [ -e "$stale" ] || continue
  pid=${stale##*.tmp.}
  pid=${pid%.log}
  if [[ $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null; then
    say "removing $stale, left by an interrupted run"
    if [ -d "$stale" ]; then remove_tree "$stale"; else rm -f "$stale"; fi
  fi
done
if [ -e "$target" ]; then
  say "removing an incomplete root in $target"
  remove_tree "$target"
fi

work="$target.tmp.$$"
log="$work.log"
mkdir "$work"
: > "$log"
child=""
# A stopped run stops mmdebstrap too before the temporary folder goes. mmdebstrap defers TERM until its
# worker is done (the whole install), so its process group is told, then killed.
stop_child() {
  if [ -n "$child" ]; then
    kill -TERM -- -"$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null || true
    local tries=0
    while kill -0 -- -"$child" 2>/dev/null && [ $tries -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -KILL -- -"$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
}
trap 'stop_child; remove_tree "$work"; rm -f "$log"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "making a $suite root from $mirror in $target (log: $target.log if it fails)"
started=$SECONDS
# mmdebstrap's own mounts of /proc, /sys and /dev in the root live in a mount namespace of their own, so
# they go with it however mmdebstrap ends. Its own session and process group lets it be stopped whole
# (setsid does not fork here, as a background job of a script leads no group; --wait covers it if it did).
setsid --wait unshare --mount --propagation private -- mmdebstrap "${options[@]}" "$suite" "$work" "$mirror" >>"$log" 2>&1 &
child=$!
status=0
wait "$child" || status=$?
child=""
if [ $status -ne 0 ]; then
  cp "$log" "$target.log"
  tail -n 30 "$log" >&2
  fail "mmdebstrap failed with status $status after $((SECONDS - started)) s (full log: $target.log)"
fi
{
  echo "suite $suite"
  echo "recipe $recipe"
  printf '%s\n' "${options[@]}"
} > "$work/$marker"
mv -T "$work" "$target"
rm -f "$target.log"
say "made in $((SECONDS - started)) s: $(du -sh "$target" | cut -f1) in $target"
echo "$target"
