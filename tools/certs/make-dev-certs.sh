#!/usr/bin/env bash
# Makes the project's development certification authority and the server
# certificates (P-256, DER) that the library embeds under ":/cer", and the
# matching private keys that the cloud simulator signs with.
#
# These keys are for development and tests only. A deployment replaces
# cloud/link/cer/velk-as-101-server.cer (and its _debug copy) with the service's
# own certificate before building; the library only uses its public key.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cer="$top/cloud/link/cer"
keys="$top/tools/cloudsim/testdata"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl ecparam -name prime256v1 -genkey -noout -out "$work/ca.key"
openssl req -new -x509 -key "$work/ca.key" -sha256 -days 3650 \
    -subj "/O=Kestrow Development/CN=Kestrow Development CA" -out "$work/ca.pem"

for name in velk-as-101-server velk-as-102-server; do
    openssl ecparam -name prime256v1 -genkey -noout -out "$work/$name.key"
    openssl req -new -key "$work/$name.key" -subj "/O=Kestrow Development/CN=$name" -out "$work/$name.csr"
    openssl x509 -req -in "$work/$name.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
        -sha256 -days 3650 -outform DER -out "$cer/$name.cer"
    cp "$cer/$name.cer" "$cer/${name}_debug.cer"
    openssl pkcs8 -topk8 -nocrypt -in "$work/$name.key" -out "$keys/NOT-FOR-PRODUCTION-$name.key.pem"
done
openssl x509 -in "$work/ca.pem" -outform DER -out "$keys/NOT-FOR-PRODUCTION-dev-ca.cer"
echo "certificates written to $cer, simulator keys to $keys"
