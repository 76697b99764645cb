#!/usr/bin/env bash
# Installs every system dependency of the launcher on Debian 12 (run as root).
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format ccache
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # core and tests
  libgtest-dev libgmock-dev libcurl4-openssl-dev libssl-dev libsodium-dev zlib1g-dev
  # desktop shell and its end-to-end tests
  libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth x11-apps imagemagick
  # real servers and tools used by the tests
  nginx openssl ca-certificates minisign msitools wixl osslsigncode zip unzip time curl python3
  # Windows build and its tests
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 dpkg-dev
  # page browser tests
  chromium nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm and nodejs may come from elsewhere on the machine; keep what works.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: system packages ready"

# Debian's libsodium source, compiled by the Windows build.
bash "$(dirname "$0")/fetch-libsodium-source.sh"
