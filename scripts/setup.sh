#!/usr/bin/env bash
# Installs the Debian packages kelbar needs. Idempotent: apt is skipped when
# everything is already installed.
#   scripts/setup.sh            build the tool and the sandbox, run the demo
#   scripts/setup.sh test       ... and build and run the tests (GoogleTest)
#   scripts/setup.sh package    ... and build and check the Debian packages
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ccache mold
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libutf8proc-dev
  libcpp-httplib-dev unicode-data libjq-dev
)
for extra in "$@"; do
  case "$extra" in
    test) packages+=(libgtest-dev libgmock-dev) ;;
    # dpkg-shlibdeps computes the packages' dependencies; lintian, groff and
    # man check what they hold.
    package) packages+=(dpkg-dev file lintian groff-base man-db) ;;
    *) echo "setup: unknown set '$extra' (test, package)" >&2; exit 2 ;;
  esac
done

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
