#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Runs apt-get update once, and only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libicu-dev icu-devtools zlib1g-dev
  libcurl4-openssl-dev libssl-dev openssl
  libyaml-cpp-dev libjsoncpp-dev
  libnewt-dev libpopt-dev libslang2-dev libboost-dev
  rpm binutils zip unzip tmux
  clang libclang-rt-14-dev
  libxml2-utils util-linux locales
  clang-format python3 python3-pycryptodome curl ca-certificates
)
# `make bench` compares with xmllint (libxml2-utils), unzip, zip and md5sum
# (coreutils), and the HTTP transport with curl; all of them are in the list above.

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
