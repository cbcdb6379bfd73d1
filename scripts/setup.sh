#!/usr/bin/env bash
# Installs the Debian packages kelbar needs to build, test and benchmark.
# Idempotent: apt is skipped when everything is already installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ccache mold
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libutf8proc-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev unicode-data libjq-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
