#!/usr/bin/env bash
# What scripts/package made, looked at as a Debian maintainer and apt would, on this machine:
#   names: each release's package is obs-vexra, enhances obs-studio and is Multi-Arch: same like Debian's
#     own OBS plug-ins, with the OBS range of its Qt major, and takes the place of the earlier package vexra
#     (Breaks and Replaces); its changelog names the release as Debian does
#   versions: Debian 12's sorts below Debian 13's below unstable's (dpkg --compare-versions), so a user who
#     moves on to the next release gets that release's package
#   reproducible: every file and the changelog carry the last commit's time
#   the data: every file of data/ is where OBS finds it, whatever its name (new languages too), beside the
#     manifest the build made, which names the package's release
#   the signed repository (scripts/package --repo): each suite's InRelease and Release.gpg verify with the
#     archive key and with no other, its index names the package of that release, byte for byte, and
#     unstable leads to sid; without a signing key scripts/package refuses before building anything
# Usage: package_build_test.sh SOURCE_DIR REPOSITORY ARCHIVE_KEY OTHER_KEY
#   ARCHIVE_KEY: the public key the repository is signed with; OTHER_KEY: another one (both .asc)
set -uo pipefail
source_dir=$(realpath "$1")
apt_repo=$(realpath "$2")
archive_key=$(realpath "$3")
other_key=$(realpath "$4")
source "$source_dir/scripts/lib/isolated-obs.sh"
cd "$source_dir"

work=$(mktemp -d /tmp/vexra-package-build-XXXXXX)
# A keyring of this test's own, empty: the machine's is neither read nor changed.
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT
epoch=$(git log -1 --format=%ct)

field() { dpkg-deb -f "$1" "$2"; }
# The package's file list, as paths below its root.
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed -e 's|^\./|/|' -e '/\/$/d'; }
changelog_of() {
  dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/share/doc/obs-vexra/changelog.Debian.gz | gzip -dc
}
# Lines "NAME MTIME" for every member of the package's data and control archives that is not at TIME.
dated_otherwise() {
  local deb=$1 time=$2
  {
    dpkg-deb --fsys-tarfile "$deb"
  } | python3 -c '
import sys, tarfile
time = int(sys.argv[1])
with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as archive:
    for member in archive:
        if member.mtime != time:
            print(member.name, member.mtime)
' "$time"
  dpkg-deb --ctrl-tarfile "$deb" | python3 -c '
import sys, tarfile
time = int(sys.argv[1])
with tarfile.open(fileobj=sys.stdin.buffer, mode="r|") as archive:
    for member in archive:
        if member.mtime != time:
            print("control:" + member.name, member.mtime)
' "$time"
}

declare -A version
for entry in "bookworm|bookworm|29~|30~|~deb12u1|libqt5webenginewidgets5" "trixie|trixie|30~|33~|~deb13u1|libqt6webenginewidgets6" \
  "sid|unstable|30~|33~||libqt6webenginewidgets6"; do
  IFS='|' read -r suite distribution obs_low obs_high suffix engine <<<"$entry"
  echo "--- the $suite package"
  debs=("dist/$suite"/*.deb)
  deb=${debs[0]}
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "$deb" ]; then
    check "scripts/package made one $suite package in dist/$suite" false
    continue
  fi
  version[$suite]=$(field "$deb" Version)
  v=${version[$suite]}
  check "its name is obs-vexra, its file named as dpkg names it" \
    "[ \"\$(field '$deb' Package)\" = obs-vexra ] && [ '$(basename "$deb")' = \"obs-vexra_${v}_\$(field '$deb' Architecture).deb\" ]"
  check "it enhances obs-studio and is Multi-Arch: same, in section video" \
    "[ \"\$(field '$deb' Enhances)\" = obs-studio ] && [ \"\$(field '$deb' Multi-Arch)\" = same ] && [ \"\$(field '$deb' Section)\" = video ]"
  check "it depends on its release's OBS, $obs_low to below $obs_high" \
    "field '$deb' Depends | grep -qF 'obs-studio (>= $obs_low), obs-studio (<< $obs_high)'"
  check "it takes the place of the earlier package vexra: breaks and replaces it below $v" \
    "[ \"\$(field '$deb' Breaks)\" = 'vexra (<< $v)' ] && [ \"\$(field '$deb' Replaces)\" = 'vexra (<< $v)' ]"
  # The plug-in's own page engine, where OBS has no obs-browser: dpkg-shlibdeps names its libraries.
  check "it depends on its release's Qt WebEngine ($engine)" \
    "field '$deb' Depends | tr ',' '\\n' | grep -qE '^ *$engine( |\$)'"
  check "its version $v ends as $suite's do ('${suffix:-no suffix}')" \
    "[[ '$v' =~ ^[0-9]+\\.[0-9]+\\.[0-9]+-[0-9]+${suffix}\$ ]]"
  changelog_of "$deb" >"$work/changelog-$suite"
  check "its changelog is for $v in $distribution" \
    "head -n 1 '$work/changelog-$suite' | grep -qxF 'obs-vexra ($v) $distribution; urgency=medium'"
  check "the changelog is dated at the last commit" \
    "[ \"\$(date -u -d \"\$(sed -n 's/^ -- .*>  //p' '$work/changelog-$suite')\" +%s)\" = '$epoch' ]"
  dated_otherwise "$deb" "$epoch" >"$work/dated-$suite"
  check "every file in it is dated at the last commit" "[ ! -s '$work/dated-$suite' ]"
  head -n 5 "$work/dated-$suite" | sed 's/^/  dated otherwise: /'
  files_of "$deb" >"$work/files-$suite"
  check "the module is in the release's OBS plug-in folder" \
    "grep -qE '^/usr/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*/obs-plugins/vexra\\.so\$' '$work/files-$suite'"
  check "the plug-in's library is beside it, in a folder of its own that OBS does not search for modules" \
    "grep -qE '^/usr/lib/[a-z0-9_]+-linux-gnu[a-z0-9_]*/obs-plugins/vexra/vexra-core\\.so\$' '$work/files-$suite'"
  { (cd data && find . -type f); echo ./manifest.json; } | sed 's|^\.|/usr/share/obs/obs-plugins/vexra|' |
    LC_ALL=C sort >"$work/data"
  grep '^/usr/share/obs/obs-plugins/vexra/' "$work/files-$suite" | LC_ALL=C sort >"$work/data-$suite"
  check "every file of data/ and the manifest are in OBS's data folder for it, and nothing else ($(grep -c /locale/ "$work/data") locale files)" \
    "cmp -s '$work/data' '$work/data-$suite'"
  diff "$work/data" "$work/data-$suite" | grep '^[<>]' | head -n 5 | sed 's/^/  /'
  check "its manifest names the release ${v%%-*} and the plug-in" \
    "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/share/obs/obs-plugins/vexra/manifest.json |
       python3 -c 'import json, sys; m = json.load(sys.stdin); sys.exit(m != {\"id\": \"vexra\", \"display_name\": \"VEXRA for OBS Studio\", \"version\": sys.argv[1]})' '${v%%-*}'"
done

echo "--- versions"
if [ ${#version[@]} -eq 3 ]; then
  check "Debian 12's ${version[bookworm]} sorts below Debian 13's ${version[trixie]}" \
    "dpkg --compare-versions '${version[bookworm]}' lt '${version[trixie]}'"
  check "Debian 13's ${version[trixie]} sorts below unstable's ${version[sid]}" \
    "dpkg --compare-versions '${version[trixie]}' lt '${version[sid]}'"
  check "all three are the same release" \
    "[ '${version[bookworm]%%-*}' = '${version[trixie]%%-*}' ] && [ '${version[trixie]%%-*}' = '${version[sid]%%-*}' ]"
fi

echo "--- the signed repository"
gpg --batch --quiet --dearmor <"$archive_key" >"$work/archive.gpg" 2>/dev/null
gpg --batch --quiet --dearmor <"$other_key" >"$work/other.gpg" 2>/dev/null
for suite in bookworm trixie sid; do
  dists="$apt_repo/dists/$suite"
  check "$suite: InRelease is signed with the archive key" "gpgv --keyring '$work/archive.gpg' '$dists/InRelease' 2>/dev/null"
  check "$suite: Release.gpg signs Release with the archive key" \
    "gpgv --keyring '$work/archive.gpg' '$dists/Release.gpg' '$dists/Release' 2>/dev/null"
  check "$suite: neither verifies with another key" \
    "! gpgv --keyring '$work/other.gpg' '$dists/InRelease' 2>/dev/null && ! gpgv --keyring '$work/other.gpg' '$dists/Release.gpg' '$dists/Release' 2>/dev/null"
  deb=$(ls "dist/$suite"/*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || continue
  index="$dists/main/binary-$(field "$deb" Architecture)/Packages"
  check "$suite: its index lists obs-vexra ${version[$suite]:-} alone" \
    "[ \"\$(grep -c '^Package: ' '$index')\" = 1 ] && grep -qx 'Version: ${version[$suite]:-}' '$index'"
  pooled=$(sed -n 's/^Filename: //p' "$index" 2>/dev/null)
  check "$suite: the pool holds that very package, and the index its checksum" \
    "[ -n '$pooled' ] && cmp -s '$deb' '$apt_repo/$pooled' &&
     grep -qx \"SHA256: \$(sha256sum '$deb' | cut -d' ' -f1)\" '$index'"
done
check "unstable leads to sid, whose Release names both" \
  "[ \"\$(readlink '$apt_repo/dists/unstable')\" = sid ] && grep -qx 'Suite: unstable' '$apt_repo/dists/sid/Release' && grep -qx 'Codename: sid' '$apt_repo/dists/sid/Release'"
fingerprint() { gpg --batch --with-colons --show-keys "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'; }
check "the repository's key file is the archive key" \
  "[ -n \"\$(fingerprint '$archive_key')\" ] &&
   [ \"\$(fingerprint '$apt_repo/vexra-archive-keyring.asc')\" = \"\$(fingerprint '$archive_key')\" ]"

echo "--- no signing key"
for key in "" "no such key <nobody@localhost>"; do
  VEXRA_SIGNING_KEY=$key scripts/package --repo "$work/unsigned" sid >"$work/unsigned.out" 2>&1
  status=$?
  check "scripts/package --repo with VEXRA_SIGNING_KEY='$key' refuses before building" \
    "[ $status -ne 0 ] && [ ! -e '$work/unsigned' ] && ! grep -q '=== package' '$work/unsigned.out' && grep -qE 'VEXRA_SIGNING_KEY|no secret key' '$work/unsigned.out'"
  sed 's/^/  /' "$work/unsigned.out" | tail -n 2
done
exit $VEXRA_FAILURES
