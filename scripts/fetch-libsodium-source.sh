#!/usr/bin/env bash
# Unpacks Debian's libsodium source package outside the repository, for the
# Windows build (cmake/sodium-win32.cmake compiles it with MinGW). Debian ships
# no MinGW build of libsodium. Idempotent; run as root.
set -euo pipefail

dest="${HM_SODIUM_SOURCE_ROOT:-/var/cache/harrowmere/libsodium}"
if compgen -G "$dest/libsodium-*/src/libsodium/include/sodium.h" >/dev/null; then
  echo "libsodium source: present in $dest"
  exit 0
fi

# A deb-src entry for the same mirror and suite as the binary packages.
list=/etc/apt/sources.list.d/harrowmere-deb-src.sources
if [[ ! -f "$list" ]]; then
  cat >"$list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt-get update -qq
fi

mkdir -p "$dest"
cd "$dest"
apt-get source -qq libsodium
echo "libsodium source: unpacked in $dest"
