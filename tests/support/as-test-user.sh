#!/usr/bin/env bash
# Runs a test program as the unprivileged test user when started as root, so the page engine's sandbox is
# on, with a home of its own that trusts the test CA the way Chromium looks for it.
#   as-test-user.sh CA_PEM PROGRAM [ARGUMENTS...]
set -uo pipefail
source "$(dirname "$0")/../../scripts/lib/test-user.sh"
ca=$1
shift
home=$(mktemp -d /tmp/vexra-test-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
if [ -n "$ca" ] && [ -f "$ca" ]; then
  # The service double runs inside the test program, as the user: its throw-away key is the user's group's
  # to read, nobody else's.
  key="$(dirname "$ca")/server.key"
  if [ "$(id -u)" -eq 0 ] && [ -f "$key" ]; then
    vexra_test_user_ensure && chgrp "$vexra_test_user" "$key" && chmod 640 "$key"
  fi
  vexra_trust_test_ca "$home" "$ca" >/dev/null || { echo "cannot trust the test CA in $home" >&2; exit 1; }
fi
# The X server's cookie (xvfb-run keeps it for root alone) goes with the user.
if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
  cp "$XAUTHORITY" "$home/.Xauthority"
  export XAUTHORITY="$home/.Xauthority"
fi
# The user may not write where ctest runs: it works in its own home.
program=$(readlink -f "$1")
shift
cd "$home" || exit 1
vexra_as_test_user "$home" "$program" "$@"
