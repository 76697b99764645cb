#!/bin/sh
# signing-cert.sh DIR: a throwaway code-signing authority and certificate for
# the package tests: DIR/ca.pem (the authority a verifier trusts), DIR/cert.pem
# (the signing certificate followed by the authority, as a release's chain is
# handed to the signer) and DIR/key.pem. Valid for ten years: a build folder keeps its packages.
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 3650 -subj "/CN=Harrowmere test code-signing authority" \
  -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout key.pem -out leaf.csr -subj "/O=Harrowmere/CN=Harrowmere" 2>/dev/null
printf 'basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >leaf.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 -extfile leaf.ext -out leaf.pem 2>/dev/null
cat leaf.pem ca.pem >cert.pem
rm -f leaf.csr leaf.ext ca.srl
