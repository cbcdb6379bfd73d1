#!/usr/bin/env bash
# Set-up, build, then every test.
#   scripts/test.sh             the normal build (build/)
#   scripts/test.sh --sanitize  everything built with AddressSanitizer and
#                               UndefinedBehaviorSanitizer (build-sanitize/)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
if [ "${1:-}" = "--sanitize" ]; then
  if [ ! -f build-sanitize/build.ninja ]; then
    cmake -S . -B build-sanitize -G Ninja -DKELBAR_SANITIZE=ON -DKELBAR_TESTS=ON
  fi
  cmake --build build-sanitize
  # Leaks are reported and fail the run; so does any other finding.
  # Instrumented frames are several times larger than plain ones: the stack
  # grows with them, so that JSON nested to the reader's limit (which the
  # plain build handles in the default 8 MiB) fits here too.
  ulimit -s 65536 2>/dev/null || ulimit -s unlimited 2>/dev/null || true
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir build-sanitize --output-on-failure -j2
  exit 0
fi
KELBAR_TESTS=ON scripts/build.sh
ctest --test-dir build --output-on-failure -j2
