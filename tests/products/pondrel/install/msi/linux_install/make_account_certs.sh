#!/bin/sh
# Certificates of the account tests' peers in $1, made at build time: a CA
# (the probe's "cert_bundle.pem") and a server certificate for 127.0.0.1,
# localhost and proxied.invalid (a name only the test proxy reaches) signed
# by it.
set -eu
d=$1
mkdir -p "$d"
cd "$d"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj /CN=dornick-account-test-ca \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:proxied.invalid\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 3650 \
  -extfile server.ext 2>/dev/null
