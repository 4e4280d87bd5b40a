#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 zlib1g-dev libssl-dev openssl
  libjsoncpp-dev libtinyxml-dev librapidxml-dev
  libcurl4-openssl-dev libcpp-httplib-dev
  libcairo2-dev libpango1.0-dev libpng-dev libjpeg-dev libgdk-pixbuf-2.0-dev libgsf-1-dev libgsf-bin python3-cairo
  libx11-dev libxext-dev xvfb xdotool fonts-wqy-microhei
  attr iproute2 procps clang-format
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
