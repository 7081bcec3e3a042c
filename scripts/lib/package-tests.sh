#!/usr/bin/env bash
# The tests of scripts/package's packages and of the apt repository it lays out.
#
#   scripts/lib/package-tests.sh prepare
#       On this machine: makes a throwaway archive key and another one (GNUPGHOME in a temporary folder),
#       runs `scripts/package --repo build/apt/repo` signed with the first, and checks what it made
#       (tests/e2e/package_build_test.sh). Then lays out what the tests in the roots use, in build/apt/:
#         test-debs/SUITE/   each package again with a lower version (the release before, for upgrades)
#                            and with a higher one (what another key's repository offers), and its files
#                            packed as the earlier package vexra, of the lower version
#         older/             a repository of the lower versions, signed with the archive key: what users
#                            had before this commit's packages were published
#         published/         older/ with this commit's packages published into it, later
#         forged/            a repository of the higher versions, signed with the other key
#   scripts/lib/package-tests.sh again SUITE
#       Builds SUITE's package a second time, from a copy of the tree elsewhere with files of another time,
#       and compares it with dist/SUITE's byte for byte.
#   scripts/lib/package-tests.sh SUITE BUILD_DIR
#       Tests SUITE's package in its Debian release (tests/e2e/package_test.sh), in a throwaway copy of that
#       release's root: an overlay whose changes (the package installed and removed, apt's lists) go with
#       it, so the cached root stays as it was made. build/apt/ is served on loopback, which the root
#       shares. BUILD_DIR: a test build of that release (the double, the probe module, the obs-browser
#       stand-in).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
apt_dir="$repo/build/apt"

usage() {
  echo "usage: $0 prepare | again SUITE | SUITE BUILD_DIR" >&2
  exit 2
}

# repack DEB VERSION OUT_DIR: the package with another version and otherwise the same files.
repack() {
  local deb=$1 version=$2 out=$3 tree
  tree=$(mktemp -d)
  dpkg-deb --raw-extract "$deb" "$tree/p"
  sed -i "s/^Version: .*/Version: $version/" "$tree/p/DEBIAN/control"
  mkdir -p "$out"
  dpkg-deb --root-owner-group --build "$tree/p" "$out/obs-vexra_${version}_$(dpkg-deb -f "$deb" Architecture).deb" >/dev/null
  rm -rf "$tree"
}

# as_earlier_package DEB VERSION OUT_DIR: the package's files as the earlier package vexra packed them: that
# name, the version given, its documents in its own folder, and none of the fields that name vexra.
as_earlier_package() {
  local deb=$1 version=$2 out=$3 tree
  tree=$(mktemp -d)
  dpkg-deb --raw-extract "$deb" "$tree/p"
  sed -i -e "s/^Package: .*/Package: vexra/" -e "s/^Version: .*/Version: $version/" -e '/^Source: /d' \
    -e '/^Breaks: /d' -e '/^Replaces: /d' "$tree/p/DEBIAN/control"
  mv "$tree/p/usr/share/doc/obs-vexra" "$tree/p/usr/share/doc/vexra"
  sed -i 's|  usr/share/doc/obs-vexra/|  usr/share/doc/vexra/|' "$tree/p/DEBIAN/md5sums"
  mkdir -p "$out"
  dpkg-deb --root-owner-group --build "$tree/p" "$out/vexra_${version}_$(dpkg-deb -f "$deb" Architecture).deb" >/dev/null
  rm -rf "$tree"
}

prepare() {
  source scripts/lib/deps.sh
  vexra_install_missing reprepro gnupg dpkg-dev >/dev/null || exit 1
  keys=$(mktemp -d /tmp/vexra-keys-XXXXXX)
  # Each key's agent is this run's own (started for its GNUPGHOME), and goes with it.
  trap 'for name in archive other; do GNUPGHOME="$keys/$name" gpgconf --kill all 2>/dev/null; done; rm -rf "$keys"' EXIT
  local name fingerprint
  declare -A key
  for name in archive other; do
    mkdir -m 700 "$keys/$name"
    GNUPGHOME="$keys/$name" gpg --batch --quiet --passphrase '' \
      --quick-generate-key "VEXRA test $name key <$name@localhost>" ed25519 sign 1d
    fingerprint=$(GNUPGHOME="$keys/$name" gpg --batch --with-colons --list-secret-keys |
      awk -F: '$1 == "fpr" { print $10; exit }')
    key[$name]=$fingerprint
    GNUPGHOME="$keys/$name" gpg --batch --armor --export "$fingerprint" >"$keys/$name.asc"
  done

  rm -rf "$apt_dir"
  mkdir -p "$apt_dir"
  GNUPGHOME="$keys/archive" VEXRA_SIGNING_KEY=${key[archive]} scripts/package --repo "$apt_dir/repo" || exit 1

  local status=0
  bash tests/e2e/package_build_test.sh "$repo" "$apt_dir/repo" "$keys/archive.asc" "$keys/other.asc" || status=1

  local suite deb version architecture older=() published=() forged=()
  for suite in bookworm trixie sid; do
    deb=$(ls "dist/$suite"/*.deb)
    version=$(dpkg-deb -f "$deb" Version)
    architecture=$(dpkg-deb -f "$deb" Architecture)
    # "~" sorts below the end of a version, "+" above it: 1.6.0-1~deb13u1~older < 1.6.0-1~deb13u1 < ...+newer
    repack "$deb" "$version~older" "$apt_dir/test-debs/$suite"
    repack "$deb" "$version+newer" "$apt_dir/test-debs/$suite"
    as_earlier_package "$deb" "$version~older" "$apt_dir/test-debs/$suite"
    older+=("$suite" "$apt_dir/test-debs/$suite/obs-vexra_$version~older_$architecture.deb")
    published+=("$suite" "$deb")
    forged+=("$suite" "$apt_dir/test-debs/$suite/obs-vexra_$version+newer_$architecture.deb")
  done
  publish() {
    local name=$1 dir=$2
    shift 2
    GNUPGHOME="$keys/$name" VEXRA_SIGNING_KEY=${key[$name]} scripts/lib/apt-repository.sh "$dir" "$@" >/dev/null
  }
  publish other "$apt_dir/forged" "${forged[@]}" || exit 1
  publish archive "$apt_dir/older" "${older[@]}" || exit 1
  cp -a "$apt_dir/older" "$apt_dir/published"
  # A web server tells apt whether the index changed by its time, in whole seconds.
  sleep 1
  publish archive "$apt_dir/published" "${published[@]}" || exit 1
  return $status
}

# again SUITE: the second build, in build/again/tree: the tracked and the new files of this tree, each
# written now, so none keeps its time, in another folder.
again() {
  local suite=$1
  local first
  first=$(ls "dist/$suite"/*.deb 2>/dev/null | head -n 1)
  [ -n "$first" ] || { echo "no $suite package in dist/$suite (scripts/package $suite)" >&2; exit 2; }
  local tree="$repo/build/again/tree"
  rm -rf "$repo/build/again"
  mkdir -p "$tree"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null --files-from=- -cf - | tar -C "$tree" --touch -xf -
  local epoch
  epoch=$(git log -1 --format=%ct)
  local started=$SECONDS
  (cd "$tree" && SOURCE_DATE_EPOCH=$epoch scripts/package "$suite") >"$repo/build/again.log" 2>&1 ||
    { tail -n 30 "$repo/build/again.log"; echo "FAILED: the second build of the $suite package"; exit 1; }
  local second
  second=$(ls "$tree/dist/$suite"/*.deb | head -n 1)
  echo "built again in $((SECONDS - started)) s: ${second#"$repo/"}"
  source scripts/lib/isolated-obs.sh
  check "the $suite package built a second time elsewhere is byte-identical" "cmp '$first' '$second'"
  if [ $VEXRA_FAILURES -ne 0 ]; then
    diff <(dpkg-deb -I "$first") <(dpkg-deb -I "$second") | head -n 20
    diff <(dpkg-deb --fsys-tarfile "$first" | tar -tv --full-time) \
      <(dpkg-deb --fsys-tarfile "$second" | tar -tv --full-time) | head -n 20
    diff <(dpkg-deb --ctrl-tarfile "$first" | tar -xO ./md5sums) <(dpkg-deb --ctrl-tarfile "$second" | tar -xO ./md5sums)
  else
    rm -rf "$repo/build/again"
  fi
  exit $VEXRA_FAILURES
}

in_root() {
  local suite=$1 build_dir
  build_dir=$(realpath "$2")
  local foreign_suite
  case "$suite" in
    bookworm) foreign_suite=trixie ;;
    trixie | sid) foreign_suite=bookworm ;;
    *) usage ;;
  esac
  local package older foreign earlier
  package=$(ls "dist/$suite"/*.deb 2>/dev/null | head -n 1)
  foreign=$(ls "dist/$foreign_suite"/*.deb 2>/dev/null | head -n 1)
  older=$(ls "$apt_dir/test-debs/$suite"/obs-vexra_*~older_*.deb 2>/dev/null | head -n 1)
  earlier=$(ls "$apt_dir/test-debs/$suite"/vexra_*~older_*.deb 2>/dev/null | head -n 1)
  [ -n "$package" ] && [ -n "$foreign" ] || { echo "no $suite or $foreign_suite package in dist/ (scripts/package)" >&2; exit 2; }
  [ -n "$older" ] && [ -n "$earlier" ] && [ -d "$apt_dir/published/dists" ] ||
    { echo "no repositories in $apt_dir ($0 prepare)" >&2; exit 2; }
  local root_dir
  root_dir=$(scripts/lib/debian-root.sh "$suite" 2>/dev/null | tail -n 1)
  [ -d "$root_dir" ] || { echo "no Debian $suite root" >&2; exit 2; }

  layers=$(mktemp -d /tmp/vexra-overlay-XXXXXX)
  mkdir "$layers/upper" "$layers/work" "$layers/root"
  server=""
  cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    umount "$layers/root" 2>/dev/null || umount -l "$layers/root" 2>/dev/null || true
    rm -rf --one-file-system "$layers"
  }
  trap cleanup EXIT
  # The repositories, served as a web server would: the test points build/apt/served at one or the other.
  python3 - "$apt_dir" "$layers/port" <<'PY' >"$layers/http.log" 2>&1 &
import http.server, os, sys
directory, port_file = sys.argv[1:]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=directory, **kwargs)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PY
  server=$!
  local _
  for _ in $(seq 100); do [ -s "$layers/port" ] && break; sleep 0.1; done
  [ -s "$layers/port" ] || { cat "$layers/http.log"; echo "FAILED: the repositories are not served" >&2; exit 1; }

  mount -t overlay overlay -o "lowerdir=$root_dir,upperdir=$layers/upper,workdir=$layers/work" "$layers/root"
  local status=0
  scripts/lib/in-root.sh "$layers/root" --bind "$build_dir" --ca-bundle build/certs/bundle.pem -- \
    bash "$repo/tests/e2e/package_test.sh" "$repo" "$build_dir" "$repo/build/certs" "$suite" \
    "$package" "$older" "$foreign" "$apt_dir" "http://127.0.0.1:$(cat "$layers/port")" "$earlier" || status=$?
  if [ $status -ne 0 ]; then
    echo "--- requests to the repositories"
    tail -n 20 "$layers/http.log"
  fi
  return $status
}

[ $# -ge 1 ] || usage
case "$1" in
  prepare) [ $# -eq 1 ] || usage; prepare ;;
  again) [ $# -eq 2 ] || usage; again "$2" ;;
  *) [ $# -eq 2 ] || usage; in_root "$1" "$2" ;;
esac
