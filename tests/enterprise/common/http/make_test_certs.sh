#!/bin/sh
# Test certificates in $1: a CA, a server certificate for 127.0.0.1,
# localhost and proxied.invalid (a name only the test proxy reaches), one
# for another host, a self-signed one, and the server key's pin.
set -eu
d=$1
cd "$d"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=dornick-test-ca 2>/dev/null
make_leaf() {
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.ext" 2>/dev/null
}
make_leaf server localhost "IP:127.0.0.1,DNS:localhost,DNS:proxied.invalid"
make_leaf other other.invalid "DNS:other.invalid"
openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=localhost \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" 2>/dev/null
openssl x509 -in ca.pem -outform der -out ca.der
openssl x509 -in server.pem -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64 > server.pin
openssl x509 -in self.pem -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64 > self.pin
