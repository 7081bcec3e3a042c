#!/bin/sh
# with-test-ca.sh BUNDLE -- COMMAND [ARG...]
#
# Runs COMMAND with BUNDLE in place of the system's CA bundle, so that
# libcurl (whose OpenSSL build reads /etc/ssl/certs/ca-certificates.crt and
# no environment variable) trusts the service double's test CA. The bundle is
# bind-mounted in a private mount namespace that ends with COMMAND: the
# machine's trust store and every other process are untouched. Needs root (or
# CAP_SYS_ADMIN). COMMAND's exit status is passed through.
set -eu

usage() {
	echo "usage: $0 BUNDLE -- COMMAND [ARG...]" >&2
	exit 2
}

[ $# -ge 3 ] || usage
bundle=$1
[ "$2" = "--" ] || usage
shift 2

if [ ! -s "$bundle" ]; then
	echo "$0: no CA bundle at $bundle (make it with tests/double/make-certs.sh)" >&2
	exit 2
fi
bundle=$(realpath "$bundle")
target=/etc/ssl/certs/ca-certificates.crt
if [ ! -f "$target" ]; then
	echo "$0: $target is missing; install ca-certificates" >&2
	exit 2
fi

exec unshare --mount --propagation private -- \
	sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' with-test-ca "$bundle" "$target" "$@"
