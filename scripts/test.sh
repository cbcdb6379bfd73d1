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
  # The jq library is loaded with dlopen; with this glibc, LeakSanitizer's
  # scan of dynamically loaded thread-local storage reads a block that is no
  # block and crashes its tracer at exit. The heap is checked as before.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  log=$(mktemp "${TMPDIR:-/tmp}/kelbar-sanitize.XXXXXX")
  trap 'rm -f "$log"' EXIT
  if ctest --test-dir build-sanitize --output-on-failure -j2 2>&1 | tee "$log"; then
    exit 0
  fi
  # LeakSanitizer's own tracer may still crash at exit ("Tracer caught
  # signal 11") after the test itself passed: a fault of the sanitizer's,
  # not a leak. When every failed test is such a crash, those tests are run
  # once more; any other failure stands.
  crashes=$(grep -c "LeakSanitizer has encountered a fatal error" "$log" || true)
  failed=$(grep -cE '\*\*\*(Failed|Exception|Timeout)' "$log" || true)
  if [ "$crashes" -gt 0 ] && [ "$crashes" -ge "$failed" ]; then
    echo "test: $failed test(s) failed by a crash of LeakSanitizer's tracer; running them once more"
    ctest --test-dir build-sanitize --output-on-failure --rerun-failed
    exit $?
  fi
  exit 1
fi
KELBAR_TESTS=ON scripts/build.sh
ctest --test-dir build --output-on-failure -j2
