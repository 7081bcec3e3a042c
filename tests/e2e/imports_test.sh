#!/usr/bin/env bash
# A module built against the oldest OBS it supports must load in every newer one: each function it imports
# from libobs and obs-frontend-api (those the libraries it was built against define) must be exported by
# the newest OBS's libraries too, under the same library names. A missing import keeps a Windows DLL from
# loading at all, and OBS on Linux refuses the module.
# Usage: imports_test.sh NEWER_ROOT FILE...
#   NEWER_ROOT  a root file system holding the newer OBS (scripts/lib/debian-root.sh sid: OBS 32)
#   FILE        the built plug-in against this machine's libobs: the module (vexra.so), and the library
#               beside it where it has one (vexra/vexra-core.so)
set -uo pipefail
newer_root=$1
shift
files=("$@")
source "$(dirname "$0")/../../scripts/lib/isolated-obs.sh"

libraries=(libobs.so.0 libobs-frontend-api.so.0)
# Where the dynamic linker finds a library here, and in the newer root.
library_file() {
  local root=$1 name=$2 dir
  for dir in /usr/lib/x86_64-linux-gnu /usr/lib /lib/x86_64-linux-gnu; do
    [ -e "$root$dir/$name" ] && { echo "$root$dir/$name"; return 0; }
  done
  return 1
}
exports() { nm -D --defined-only "$1" | awk '$2 ~ /^[TWiV]$/ {print $3}' | sed 's/@.*//' | sort -u; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for file in "${files[@]}"; do
  nm -D --undefined-only "$file" | awk '{print $2}'
done | sed 's/@.*//' | sort -u > "$work/imports"
version_line=$(chroot "$newer_root" obs --version 2>/dev/null | head -n 1)
echo "Newer OBS: ${version_line:-unknown} in $newer_root"

for library in "${libraries[@]}"; do
  here=$(library_file "" "$library")
  there=$(library_file "$newer_root" "$library")
  check "$library is here and in the newer OBS" "[ -n '$here' ] && [ -n '$there' ]"
  [ -n "$here" ] && [ -n "$there" ] || continue
  check "the plug-in asks for $library by that name" \
    "readelf -d ${files[*]@Q} | grep -F '[$library]' >/dev/null"
  exports "$here" > "$work/here"
  exports "$there" > "$work/there"
  comm -12 "$work/imports" "$work/here" > "$work/used"
  comm -23 "$work/used" "$work/there" > "$work/missing"
  echo "$library: the plug-in imports $(wc -l < "$work/used") of its functions"
  check "every one of them is in the newer OBS's $library" "[ ! -s '$work/missing' ]"
  sed 's/^/    missing: /' "$work/missing"
done
# The dock call that OBS 32 removed is looked up at run time, never imported.
check "obs_frontend_add_dock is not imported" "! grep -qx obs_frontend_add_dock '$work/imports'"
exit $VEXRA_FAILURES
