#!/bin/sh
# sign-update.sh DIR PACKAGE: a fresh minisign key in DIR, PACKAGE signed with
# it, and both as the update manifest and the launcher's configuration carry
# them (Base64 of the whole text): DIR/pubkey.b64, DIR/signature.b64.
set -eu
dir="$1"
package="$2"
mkdir -p "$dir"
minisign -G -W -f -p "$dir/key.pub" -s "$dir/key.sec" >/dev/null
minisign -S -s "$dir/key.sec" -m "$package" -x "$dir/package.minisig" -t "whole-update test" >/dev/null
base64 -w0 "$dir/key.pub" >"$dir/pubkey.b64"
base64 -w0 "$dir/package.minisig" >"$dir/signature.b64"
