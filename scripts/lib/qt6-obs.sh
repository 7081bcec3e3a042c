#!/usr/bin/env bash
# Builds Debian's own OBS Studio source package with Qt 6 (Debian ships it built with Qt 5) and installs it
# into a cache folder outside the clone, so the Qt 6 build of the plug-in can be tried in a real OBS made
# with Qt 6. Prints the install prefix (the folder holding bin/obs) as the last line of its output;
# everything else goes to stderr.
#
#   scripts/lib/qt6-obs.sh
#
# The cache folder is ${XDG_CACHE_HOME:-$HOME/.cache}/vexra/obs-qt6-<source version>-qt<Qt version>-<hash>,
# the hash taken over the configure flags and this recipe. A cached build is reused in seconds; the first
# build takes several minutes (VEXRA_JOBS parallel jobs, default 2). The folder appears only when the build
# is complete: it is built and installed in a temporary folder beside it and renamed into place at the
# end, so an interrupted build leaves nothing that looks finished. A lock serialises concurrent runs.
#
# The source package is fetched with a private apt configuration (its own sources list, lists and cache
# in the temporary folder); the machine's apt sources are never changed. apt checks the downloaded files
# against the signed index of the repository the installed obs-studio package comes from.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/deps.sh"

jobs=${VEXRA_JOBS:-2}
# Raised whenever the way the build is made changes in a way the flags below do not show.
recipe=1

# What the build needs besides the project's own packages: Qt 6 with its private headers (the main window
# uses them), FFmpeg, x264, X11/XCB and OpenGL, and what apt-get source needs to unpack a package.
build_packages=(
  dpkg-dev xz-utils cmake ninja-build pkgconf g++
  obs-studio qt6-base-dev qt6-base-private-dev qt6-svg-dev qt6-qpa-plugins
  libavcodec-dev libavdevice-dev libavfilter-dev libavformat-dev libavutil-dev libswresample-dev
  libswscale-dev libffmpeg-nvenc-dev libx264-dev libcurl4-openssl-dev libjansson-dev zlib1g-dev
  libx11-dev libx11-xcb-dev libxcb-composite0-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xfixes0-dev
  libxcb-xinerama0-dev libxcb-xinput-dev libxcomposite-dev libxinerama-dev libopengl-dev libegl-dev
  libglib2.0-dev libdrm-dev libva-dev libpci-dev libspeexdsp-dev libsimde-dev
)

say() { echo "qt6-obs: $*" >&2; }
fail() { say "$*"; exit 1; }

package_version() {
  dpkg-query -W -f="$2" "$1" 2>/dev/null
}

# The libraries the installed OBS needs at run time are recorded beside it, so a cache copied to a new
# machine gets its packages too. Qt loads its platform plug-in at run time, so that package is named outright.
record_runtime_packages() {
  local staged=$1 out=$2
  local elf lib
  local -A libraries=() packages=()
  while IFS= read -r -d '' elf; do
    head -c 4 "$elf" 2>/dev/null | grep -q 'ELF' || continue
    while read -r lib; do
      case "$lib" in "$staged"/*) ;; /*) libraries[$lib]=1 ;; esac
    done < <(LD_LIBRARY_PATH="$staged/lib" ldd "$elf" 2>/dev/null | awk '$2 == "=>" {print $3}' || true)
  done < <(find "$staged" -type f \( -name '*.so*' -o -perm -u+x \) -print0)
  for lib in "${!libraries[@]}"; do
    local owner
    owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null || dpkg -S "$lib" 2>/dev/null || true)
    [ -n "$owner" ] && packages[${owner%%: *}]=1
  done
  packages[qt6-qpa-plugins]=1
  printf '%s\n' "${!packages[@]}" | sort > "$out"
}

vexra_install_missing "${build_packages[@]}" >&2

src_version=$(package_version obs-studio '${source:Version}')
qt_version=$(package_version qt6-base-dev '${Version}')
[ -n "$src_version" ] && [ -n "$qt_version" ] || fail "cannot tell the versions of obs-studio and qt6-base-dev"
upstream_version=${src_version#*:}
upstream_version=${upstream_version%%[+~-]*}

# The main window needs image-source, obs-x264, obs-ffmpeg, obs-outputs and rtmp-services at start; every
# optional part that needs more packages is left out. The version is Debian's upstream version (the source
# tree carries none of its own), and the streaming services list is looked for on loopback, where nothing
# answers, instead of on the internet.
flags=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DQT_VERSION=6
  -DUNIX_STRUCTURE=TRUE
  "-DOBS_VERSION_OVERRIDE=$upstream_version"
  -DRTMP_SERVICES_URL=http://127.0.0.1:9/rtmp-services
  -DENABLE_WEBSOCKET=OFF -DENABLE_VLC=OFF -DENABLE_AJA=OFF -DENABLE_DECKLINK=OFF
  -DENABLE_PIPEWIRE=OFF -DENABLE_VST=OFF -DENABLE_NEW_MPEGTS_OUTPUT=OFF -DENABLE_SCRIPTING=OFF
  -DENABLE_JACK=OFF -DENABLE_SNDIO=OFF -DENABLE_ALSA=OFF -DENABLE_PULSEAUDIO=OFF -DENABLE_V4L2=OFF
  -DENABLE_WAYLAND=OFF -DENABLE_FREETYPE=OFF -DENABLE_LIBFDK=OFF -DENABLE_RTMPS=OFF -DENABLE_HEVC=OFF
  -DENABLE_WHATSNEW=OFF
)
hash=$(printf '%s\n' "recipe $recipe" "${flags[@]}" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vexra
name="obs-qt6-${src_version}-qt${qt_version}-${hash}"
prefix="$cache/$name"
mkdir -p "$cache"

cached_build_usable() {
  [ -x "$prefix/bin/obs" ] && [ -f "$prefix/.vexra-complete" ] || return 1
  # A cache made on another machine: bring its run-time packages along.
  mapfile -t runtime < "$prefix/.vexra-runtime-packages"
  vexra_install_missing "${runtime[@]}" >&2
}

if cached_build_usable; then
  say "using the cached build in $prefix"
  echo "$prefix"
  exit 0
fi

exec 9>"$cache/$name.lock"
if ! flock -n 9; then
  say "waiting for another run that is building $name"
  flock 9
fi
if cached_build_usable; then
  say "using the build another run just finished in $prefix"
  echo "$prefix"
  exit 0
fi
# Holding the lock, any temporary folder of this build is left from an interrupted run.
rm -rf "$cache/$name".tmp.*
if [ -e "$prefix" ]; then
  say "removing an incomplete build in $prefix"
  rm -rf "$prefix"
fi

work=$(mktemp -d "$cache/$name.tmp.XXXXXX")
log="$work/build.log"
child=""
# A stopped run stops its build too before the temporary folder goes.
stop_child() {
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
}
trap 'stop_child; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# logged COMMAND...: runs COMMAND with its output in the build log, stoppable by INT and TERM.
logged() {
  "$@" >>"$log" 2>&1 &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return $status
}
say "building OBS Studio $src_version with Qt $qt_version (log: $cache/$name.log when it fails)"
started=$SECONDS

on_error() {
  cp "$log" "$cache/$name.log" 2>/dev/null || true
  tail -n 40 "$log" >&2 2>/dev/null || true
  fail "the build failed: $1 (full log: $cache/$name.log)"
}

# A private apt configuration that knows only the source index of the repository obs-studio comes from.
policy=$(apt-cache policy obs-studio)
origin=$(awk '/^ +[0-9]+ (https?|ftp|file):/ {print $2, $3; exit}' <<<"$policy")
if [ -z "$origin" ]; then
  . /etc/os-release
  origin="http://deb.debian.org/debian ${VERSION_CODENAME:-bookworm}/main"
fi
uri=${origin% *}
dist=${origin#* }
suite=${dist%/*}
component=${dist##*/}
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
signed_by=""
[ -f "$keyring" ] && signed_by="[signed-by=$keyring] "
echo "deb-src ${signed_by}$uri $suite $component" > "$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root
)
say "fetching the source package obs-studio=$src_version from $uri $suite"
logged apt-get "${apt_options[@]}" update -q || on_error "apt-get update"
mkdir -p "$work/source"
(cd "$work/source" && logged apt-get "${apt_options[@]}" source "obs-studio=$src_version") ||
  on_error "apt-get source"
source_dirs=("$work"/source/obs-studio-*/)
source_dir=${source_dirs[0]%/}
[ -d "$source_dir" ] || on_error "no unpacked source tree"
# The main tree insists on the websocket plug-in's folder even when it is switched off.
if [ -d "$source_dir/websocket" ] && [ ! -e "$source_dir/plugins/obs-websocket/CMakeLists.txt" ]; then
  rm -rf "$source_dir/plugins/obs-websocket"
  cp -r "$source_dir/websocket" "$source_dir/plugins/obs-websocket"
fi

say "configuring"
logged cmake -S "$source_dir" -B "$work/build" "${flags[@]}" "-DCMAKE_INSTALL_PREFIX=$prefix" ||
  on_error "cmake configure"
# The tree falls back to Qt 5 silently when Qt 6 is not found; that build would prove nothing.
grep -q 'Qt version: 6' "$log" || on_error "the configuration did not pick Qt 6"
say "compiling ($jobs jobs)"
logged ninja -C "$work/build" -j"$jobs" || on_error "compile"
logged env DESTDIR="$work/stage" cmake --install "$work/build" || on_error "install"
staged="$work/stage$prefix"
[ -x "$staged/bin/obs" ] || on_error "no bin/obs after the install"
linked=$(LD_LIBRARY_PATH="$staged/lib" ldd "$staged/bin/obs" || true)
grep -q 'libQt6Core\.so\.6' <<<"$linked" || on_error "bin/obs is not linked with Qt 6"
record_runtime_packages "$staged" "$staged/.vexra-runtime-packages"
{
  echo "source obs-studio $src_version"
  echo "qt6-base-dev $qt_version"
  echo "recipe $recipe"
  printf '%s\n' "${flags[@]}"
} > "$staged/.vexra-complete"
mv -T "$staged" "$prefix"
rm -f "$cache/$name.log"
say "built in $((SECONDS - started)) s: $prefix"
echo "$prefix"
