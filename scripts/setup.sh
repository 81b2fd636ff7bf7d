#!/usr/bin/env bash
# Installs every Debian package that Fernol needs to build, test and run.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libmpfr-dev libgmp-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libssl-dev libssl3
  fonts-dejavu-core fonts-liberation2
  xvfb xauth
  clang-14 libclang-rt-14-dev llvm-14 lld
  dpkg-dev file systemd desktop-file-utils
  iproute2 nftables vde-switch vde-wirefilter
  libpng-dev zlib1g-dev slurm-wlm munge
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
