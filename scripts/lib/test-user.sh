#!/usr/bin/env bash
# The unprivileged user the tests run the page engine as: Chromium's sandbox does not start as root, and
# the product never turns it off. Sourced by the test scripts; sets no shell options of its own.
#
#   vexra_test_user_ensure             makes the user once (as root; nothing when not root)
#   vexra_as_test_user HOME CMD...     runs CMD as that user with HOME (when root; else as oneself)
#   vexra_test_user_command HOME       the same as a command prefix (vexra_test_user_prefix), to exec
#   vexra_trust_test_ca HOME CA_PEM    trusts the test CA in HOME's NSS database, where Chromium looks

vexra_test_user=vexra-test

vexra_test_user_ensure() {
  [ "$(id -u)" -eq 0 ] || return 0
  id "$vexra_test_user" >/dev/null 2>&1 && return 0
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    "$vexra_test_user" 2>/dev/null || id "$vexra_test_user" >/dev/null 2>&1
}

# The user owns HOME afterwards; what it writes there root still reads.
vexra_as_test_user() {
  local home=$1
  shift
  vexra_test_user_command "$home" || return 1
  HOME="$home" "${vexra_test_user_prefix[@]}" "$@"
}

# vexra_test_user_command HOME: gives HOME to the user and sets the array vexra_test_user_prefix to what
# runs a command as that user with HOME (nothing when not root), for a caller that execs it.
vexra_test_user_command() {
  local home=$1
  vexra_test_user_prefix=()
  [ "$(id -u)" -eq 0 ] || return 0
  vexra_test_user_ensure || return 1
  mkdir -p "$home/.runtime"
  chmod 700 "$home/.runtime"
  chown -R "$vexra_test_user:$vexra_test_user" "$home"
  vexra_test_user_prefix=(env "XDG_RUNTIME_DIR=$home/.runtime"
    setpriv "--reuid=$vexra_test_user" "--regid=$vexra_test_user" --init-groups --)
}

vexra_trust_test_ca() {
  local home=$1 ca=$2
  local db="$home/.pki/nssdb"
  mkdir -p "$db"
  [ -f "$db/cert9.db" ] || certutil -N --empty-password -d "sql:$db" || return 1
  certutil -A -n "VEXRA test CA" -t "C,," -i "$ca" -d "sql:$db"
}
