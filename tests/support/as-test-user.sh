#!/usr/bin/env bash
# Runs a test program as the tests' unprivileged user when run as root (Chromium's sandbox does not start
# as root, and the product never turns it off); as oneself otherwise. The user gets a fresh home of its
# own, a copy of the X display's authority and, with --certs, a copy of the test certificates it can read
# (VEXRA_TEST_CERT_DIR names the copy for the program) with the test CA trusted in its NSS database, where
# Chromium looks. The home goes when the program ends.
#
#   as-test-user.sh [--certs DIR] PROGRAM [ARGUMENTS...]
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lib/test-user.sh
. "$here/../../scripts/lib/test-user.sh"

certs=
if [ "${1:-}" = --certs ]; then
  certs=$2
  shift 2
fi

# Listing the tests starts no page, and newer CMake has the list written into the build tree, which the
# user cannot write.
for argument in "$@"; do
  [ "$argument" = --gtest_list_tests ] && exec "$@"
done

home=$(mktemp -d "${TMPDIR:-/tmp}/vexra-test-home.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
  cp "$XAUTHORITY" "$home/.Xauthority"
  export XAUTHORITY="$home/.Xauthority"
fi
if [ -n "$certs" ] && [ -r "$certs/ca.pem" ]; then
  mkdir -p "$home/certs"
  cp "$certs/ca.pem" "$certs/server.pem" "$certs/server.key" "$home/certs/" || exit 1
  export VEXRA_TEST_CERT_DIR="$home/certs"
  vexra_trust_test_ca "$home" "$home/certs/ca.pem" >/dev/null || exit 1
fi
# The user reads the program from a build tree it does not own; it writes only under its home and /tmp.
export TMPDIR=/tmp
vexra_as_test_user "$home" "$@"
