#!/usr/bin/env bash
# Configures (once) and builds kelbar into build/.
#   scripts/build.sh [TARGET...]   only these targets (default: everything)
# Set KELBAR_TESTS=ON or OFF to choose whether the test binary is part of the
# build (default: built when GoogleTest is installed).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja ${KELBAR_TESTS:+-DKELBAR_TESTS=$KELBAR_TESTS}
elif [ -n "${KELBAR_TESTS:-}" ]; then
  cmake build -DKELBAR_TESTS="$KELBAR_TESTS" >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build "${targets[@]}"
