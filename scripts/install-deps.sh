#!/usr/bin/env bash
# Installs what a fresh Debian machine needs to build and test Quillmark.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libusb-1.0-0-dev
  qt6-base-dev binutils-sh-elf
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
