#!/usr/bin/env bash
# Builds the Debian packages: a release build without the tests in
# build-package/, then CPack. Prints the paths of (on standard output; the
# build's progress goes to standard error)
#   build-package/kelbar_<version>_<arch>.deb
#   build-package/kelbar-sandbox_<version>_<arch>.deb
# The compiler and linker flags are Debian's (dpkg-buildflags, every
# hardening feature on); the dependencies are computed from the shared
# libraries the programs link.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package >&2

B=build-package
# Debian's optimisation level (-O2) rather than CMake's -O3 for release, and
# no debugging information: the packaged programs are stripped anyway, and
# either would only cost compile time.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
if [ ! -f "$B/build.ninja" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DKELBAR_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
fi
cmake --build "$B" >&2
rm -f "$B"/*.deb
(cd "$B" && cpack -G DEB >/dev/null)
ls "$B"/kelbar_*.deb "$B"/kelbar-sandbox_*.deb
