#!/usr/bin/env bash
# Runs a command as root inside a root file system made by scripts/lib/debian-root.sh.
#
#   scripts/lib/in-root.sh ROOT [--bind DIR]... [--ca-bundle FILE] -- COMMAND [ARG...]
#
# The root's /proc, /sys, /dev, /dev/shm, /run and /tmp, and the bound folders, are mounted in a private
# mount namespace that ends with COMMAND (and anything it left running): the machine's own mounts are never
# changed and nothing stays mounted. The root is that namespace's root (pivot_root), not a chroot, so COMMAND
# may make user namespaces (Chromium's sandbox does). Only the mount namespace is private, so the loopback network is the
# machine's: servers on either side reach each other, and so does an X server through its abstract socket.
#
# The repository and each --bind DIR appear at the same absolute path inside, so a build tree configured
# inside has the paths seen from outside. --ca-bundle FILE stands in for the root's CA bundle, which its
# libcurl reads, for this command only. COMMAND gets a clean environment (HOME=/root, root's PATH,
# LANG=C.UTF-8) plus VEXRA_*, DISPLAY, ASAN_OPTIONS and UBSAN_OPTIONS; it starts in the current folder when
# that is inside a bound folder, else in /. Its exit status is passed through.
set -euo pipefail

usage() {
  echo "usage: $0 ROOT [--bind DIR]... [--ca-bundle FILE] -- COMMAND [ARG...]" >&2
  exit 2
}
fail() {
  echo "in-root: $*" >&2
  exit 2
}

[ $# -ge 1 ] || usage
arguments=("$@")
root=$1
shift
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
binds=("$repo")
bundle=""
while [ $# -gt 0 ]; do
  case "$1" in
    --bind)
      [ $# -ge 2 ] || usage
      [ -d "$2" ] || fail "no folder $2 to bind"
      binds+=("$(realpath "$2")")
      shift 2
      ;;
    --ca-bundle)
      [ $# -ge 2 ] || usage
      [ -s "$2" ] || fail "no CA bundle at $2 (make it with tests/double/make-certs.sh)"
      bundle=$(realpath "$2")
      shift 2
      ;;
    --)
      shift
      break
      ;;
    *) usage ;;
  esac
done
[ $# -ge 1 ] || usage

[ "$(id -u)" -eq 0 ] || fail "needs root (mount namespace and pivot_root)"
[ -d "$root" ] || fail "no root file system at $root"
root=$(realpath "$root")
[ "$root" != / ] || fail "the root cannot be /"
if [ ! -x "$root/bin/sh" ] || [ ! -x "$root/usr/bin/env" ]; then
  fail "$root does not look like a root file system"
fi

# Parents before children, so a folder bound inside another bound one is not hidden by it.
mapfile -t binds < <(printf '%s\n' "${binds[@]}" | sort -u)
for dir in "${binds[@]}"; do
  [ "$dir" != / ] || fail "binding / would hide the root itself"
done

# Where COMMAND starts: here, if the bound folders show it at the same path.
here=$(pwd -P)
workdir=/
for dir in "${binds[@]}"; do
  case "$here/" in "$dir"/*) workdir=$here ;; esac
done

environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
while IFS= read -r -d '' entry; do
  case "${entry%%=*}" in
    VEXRA_* | DISPLAY | ASAN_OPTIONS | UBSAN_OPTIONS) environment+=("$entry") ;;
  esac
done < <(env -0)

# A mount target must stay inside the root: an absolute symbolic link in the root's path would otherwise
# put it (and the folder made for it) somewhere on the machine.
inside() {
  local resolved
  resolved=$(realpath -m "$root$1")
  case "$resolved" in "$root"/*) ;; *) fail "$1 leads out of the root ($resolved)" ;; esac
}

# Only ever run inside the namespace made below: mounting here in the machine's own namespace would stay.
enter() {
  [ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] || fail "not in a private mount namespace"
  # The root as a mount of its own, which pivot_root below needs.
  mount --bind "$root" "$root"
  # A fresh procfs shows this namespace's mounts; where the kernel refuses one (some containers), the
  # machine's stands in.
  mount -t proc proc "$root/proc" 2>/dev/null || mount --rbind /proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  # The machine's shared memory, runtime files and temporary files stay its own.
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
  mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$root/tmp"
  # X servers put their sockets here and refuse to start when they cannot.
  mkdir -m 1777 "$root/tmp/.X11-unix"
  # After /tmp and /run, so a folder below them can be bound too.
  local dir
  for dir in "${binds[@]}"; do
    inside "$dir"
    mkdir -p "$root$dir"
    mount --rbind "$dir" "$root$dir"
  done
  if [ -n "$bundle" ]; then
    local certs=/etc/ssl/certs/ca-certificates.crt
    inside "$certs"
    [ -f "$root$certs" ] || fail "$root$certs is missing; the root needs ca-certificates"
    mount --bind "$bundle" "$root$certs"
  fi
  # The namespace's root becomes the root file system itself, the machine's detached below it: a process under
  # chroot may make no user namespace, which Chromium's sandbox (the plug-in's page engine) needs. Where the
  # kernel refuses (a machine whose own root is the initial ramfs), chroot stands in and says so.
  local enter_root=(chroot "$root")
  cd "$root"
  if pivot_root . . 2>/dev/null && umount -l .; then
    enter_root=()
  else
    cd /
    echo "in-root: pivot_root refused; entering $root with chroot, where user namespaces are refused" >&2
  fi
  # shellcheck disable=SC2016 # expanded by the shell inside
  exec "${enter_root[@]}" /usr/bin/env -i "${environment[@]}" /bin/sh -c 'cd "$1" || exit 125; shift; exec "$@"' \
    in-root "$workdir" "$@"
}

if [ "${_vexra_in_root_namespace:-}" = "$$" ]; then
  enter "$@"
fi
# The same script again in a new mount namespace whose mounts are private. unshare execs it, so it keeps
# this pid, which tells it apart from a run of this script that COMMAND might start.
export _vexra_in_root_namespace=$$
exec unshare --mount --propagation private -- "$BASH" "${BASH_SOURCE[0]}" "${arguments[@]}"
