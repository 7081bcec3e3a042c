#!/usr/bin/env bash
# Publishes Debian packages into an apt repository with reprepro: DIR/dists/<suite>/ (InRelease and
# Release.gpg signed with the key VEXRA_SIGNING_KEY names in gpg's keyring, GNUPGHOME or ~/.gnupg) and
# DIR/pool/, one repository for Debian 12, 13 and unstable. A package replaces the older version of it in
# its suite; reprepro's own state lies in DIR/conf and DIR/db, which need not be served. The signing key's
# public half is written to DIR/vexra-archive-keyring.asc, for users to install beside a .sources file.
#
#   scripts/lib/apt-repository.sh DIR SUITE DEB [SUITE DEB]...   SUITE: bookworm, trixie or sid (also
#                                                                served as unstable)
#   scripts/lib/apt-repository.sh --check-key                    exits non-zero, saying why, unless
#                                                                VEXRA_SIGNING_KEY names one secret key
set -euo pipefail

fail() {
  echo "apt-repository: $*" >&2
  exit 2
}

# The fingerprint of the one secret key VEXRA_SIGNING_KEY names.
signing_key() {
  [ -n "${VEXRA_SIGNING_KEY:-}" ] ||
    fail "set VEXRA_SIGNING_KEY to the fingerprint of the key that signs the repository"
  local keys
  keys=$(gpg --batch --with-colons --list-secret-keys -- "$VEXRA_SIGNING_KEY" 2>/dev/null |
    awk -F: '$1 == "sec" { want = 1; next } want && $1 == "fpr" { print $10; want = 0 }') || true
  case $(printf '%s' "$keys" | grep -c .) in
    0) fail "gpg has no secret key '$VEXRA_SIGNING_KEY' (GNUPGHOME: ${GNUPGHOME:-~/.gnupg})" ;;
    1) echo "$keys" ;;
    *) fail "'$VEXRA_SIGNING_KEY' names more than one secret key; give the fingerprint of one" ;;
  esac
}

if [ "${1:-}" = --check-key ]; then
  signing_key >/dev/null
  exit 0
fi
[ $# -ge 3 ] && [ $(($# % 2)) -eq 1 ] || fail "usage: $0 DIR SUITE DEB [SUITE DEB]..."
dir=$1
shift
key=$(signing_key)
for command in reprepro gpg; do
  command -v "$command" >/dev/null || fail "$command is missing (apt-get install reprepro gnupg)"
done

mkdir -p "$dir/conf"
architecture=$(dpkg --print-architecture)
# Written anew each time, so the key named now signs what is exported.
{
  for entry in "bookworm|Debian 12" "trixie|Debian 13" "sid|Debian unstable|unstable"; do
    IFS='|' read -r codename release suite <<<"$entry"
    echo "Origin: VEXRA Pro"
    echo "Label: VEXRA Pro"
    echo "Codename: $codename"
    [ -z "$suite" ] || echo "Suite: $suite"
    echo "Architectures: $architecture"
    echo "Components: main"
    echo "Description: VEXRA for OBS Studio, for the OBS Studio of $release"
    echo "SignWith: $key"
    echo
  done
} >"$dir/conf/distributions"

while [ $# -gt 0 ]; do
  suite=$1 deb=$2
  shift 2
  case "$suite" in bookworm | trixie | sid) ;; *) fail "unknown suite '$suite'" ;; esac
  [ -f "$deb" ] || fail "no package $deb"
  reprepro --silent --basedir "$dir" includedeb "$suite" "$deb"
done
# Every suite's index exists and is signed with this key, also those that got nothing this time.
reprepro --silent --basedir "$dir" export
reprepro --silent --basedir "$dir" createsymlinks
gpg --batch --armor --export "$key" >"$dir/vexra-archive-keyring.asc.tmp"
mv "$dir/vexra-archive-keyring.asc.tmp" "$dir/vexra-archive-keyring.asc"
echo "published into $dir: $(cd "$dir" && ls -d dists/* | tr '\n' ' ')"
