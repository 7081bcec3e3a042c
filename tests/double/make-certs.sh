#!/bin/sh
# make-certs.sh OUTDIR
#
# Makes a throw-away test CA and a server certificate for the service double:
#   ca.pem, ca.key          the CA (trusted only inside with-test-ca.sh)
#   server.pem, server.key  signed by it, for localhost, api.localhost,
#                           www.localhost and 127.0.0.1
#   bundle.pem              the system CAs followed by ca.pem
# Existing files are reused; a server certificate that is missing, about to
# expire or not signed by the present CA is made again.
set -eu

if [ $# -ne 1 ]; then
	echo "usage: $0 OUTDIR" >&2
	exit 2
fi
out=$1
system_bundle=/etc/ssl/certs/ca-certificates.crt

mkdir -p "$out"
cd "$out"
umask 077

# Lets two builds racing for the same directory take turns.
exec 9>".make-certs.lock"
if command -v flock >/dev/null 2>&1; then
	flock 9
fi

valid_for_a_day() {
	[ -s "$1" ] && openssl x509 -in "$1" -noout -checkend 86400 >/dev/null 2>&1
}

if ! valid_for_a_day ca.pem || [ ! -s ca.key ]; then
	openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
		-keyout ca.key.new -out ca.pem.new -days 3650 -sha256 \
		-subj "/O=VEXRA test/CN=VEXRA throw-away test CA" \
		-addext "basicConstraints=critical,CA:TRUE" \
		-addext "keyUsage=critical,keyCertSign,cRLSign" \
		-addext "subjectKeyIdentifier=hash" 2>/dev/null
	mv ca.key.new ca.key
	mv ca.pem.new ca.pem
	rm -f server.pem server.key
fi

if ! valid_for_a_day server.pem || [ ! -s server.key ] ||
	! openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1; then
	cat >server.ext <<'EOF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid,issuer
subjectAltName=DNS:localhost,DNS:api.localhost,DNS:www.localhost,IP:127.0.0.1
EOF
	openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
		-keyout server.key.new -out server.csr -subj "/O=VEXRA test/CN=localhost" 2>/dev/null
	openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
		-out server.pem.new -days 825 -sha256 -extfile server.ext 2>/dev/null
	mv server.key.new server.key
	mv server.pem.new server.pem
	rm -f server.csr server.ext
fi

# The bundle follows the machine's trust store and the CA. (Inside
# with-test-ca.sh the system bundle is this very file, which is then not newer.)
if [ ! -s bundle.pem ] || [ ca.pem -nt bundle.pem ] || [ "$system_bundle" -nt bundle.pem ]; then
	umask 022
	{
		if [ -r "$system_bundle" ]; then
			cat "$system_bundle"
		fi
		cat ca.pem
	} >bundle.pem.new
	mv bundle.pem.new bundle.pem
fi
chmod 644 ca.pem server.pem bundle.pem
