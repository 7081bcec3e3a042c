#!/usr/bin/env bash
# Tests one of scripts/package's packages in its Debian release (tests/e2e/package_test.sh), in a throwaway
# copy of that release's root: an overlay whose changes (the package installed and removed, apt's lists)
# go with it, so the cached root stays as it was made.
#
#   scripts/lib/package-tests.sh SUITE BUILD_DIR      BUILD_DIR: a test build of that release (the double,
#                                                     the probe module and the obs-browser stand-in)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
[ $# -eq 2 ] || { echo "usage: $0 SUITE BUILD_DIR" >&2; exit 2; }
suite=$1
build_dir=$(realpath "$2")
case "$suite" in
  bookworm) foreign_suite=trixie ;;
  trixie | sid) foreign_suite=bookworm ;;
  *) echo "unknown suite '$suite'" >&2; exit 2 ;;
esac
package=$(ls dist/vexra_*~"$suite"_*.deb 2>/dev/null | tail -n 1)
foreign=$(ls dist/vexra_*~"$foreign_suite"_*.deb 2>/dev/null | tail -n 1)
[ -n "$package" ] && [ -n "$foreign" ] || { echo "no $suite or $foreign_suite package in dist/ (scripts/package)" >&2; exit 2; }
root_dir=$(scripts/lib/debian-root.sh "$suite" 2>/dev/null | tail -n 1)
[ -d "$root_dir" ] || { echo "no Debian $suite root" >&2; exit 2; }

layers=$(mktemp -d /tmp/vexra-overlay-XXXXXX)
mkdir "$layers/upper" "$layers/work" "$layers/root"
cleanup() {
  umount "$layers/root" 2>/dev/null || umount -l "$layers/root" 2>/dev/null || true
  rm -rf --one-file-system "$layers"
}
trap cleanup EXIT
mount -t overlay overlay -o "lowerdir=$root_dir,upperdir=$layers/upper,workdir=$layers/work" "$layers/root"
scripts/lib/in-root.sh "$layers/root" --bind "$build_dir" --ca-bundle build/certs/bundle.pem -- \
  bash "$repo/tests/e2e/package_test.sh" "$repo" "$build_dir" "$repo/build/certs" "$package" "$foreign"
