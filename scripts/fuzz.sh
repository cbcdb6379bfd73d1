#!/usr/bin/env bash
# Coverage-guided fuzzing of the readers of outside text: replies (the
# envelope and the JSON text forms), ledger lines, manifests and the
# configuration file. Each target runs for SECONDS (default 60) from its
# seed corpus in fuzz/corpus/<target>/; new inputs go to build-fuzz/corpus/,
# crashes to build-fuzz/crashes/. Exits non-zero when a target finds one.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
shift || true
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(reply ledger_line manifest config)

# libFuzzer comes with clang; clang 16 is the first in Debian that compiles
# this code base (with its concepts level declared, which it implements).
CXX=clang++-16
if ! command -v "$CXX" >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq clang-16 libclang-rt-16-dev nlohmann-json3-dev libutf8proc-dev \
    libssl-dev libcurl4-openssl-dev >/dev/null
fi

OUT=build-fuzz
mkdir -p "$OUT/obj" "$OUT/corpus" "$OUT/crashes"
FLAGS=(-std=c++2b -O1 -g -Wno-macro-redefined -D__cpp_concepts=202002L -Isrc
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
# The code the targets read with; each compiled once, again only when newer.
SOURCES=(src/json/json_text.cpp src/json/json_write.cpp src/client/envelope.cpp
         src/importer/ledger_line.cpp src/importer/ledger.cpp src/importer/manifest.cpp
         src/config/config.cpp
         src/util/fs.cpp src/util/atomic_file.cpp src/util/env.cpp src/util/signal_cleanup.cpp
         src/util/clock.cpp src/util/quote.cpp)
OBJS=()
for src in "${SOURCES[@]}"; do
  obj="$OUT/obj/$(echo "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    "$CXX" "${FLAGS[@]}" -c "$src" -o "$obj"
  fi
  OBJS+=("$obj")
done

status=0
for t in "${TARGETS[@]}"; do
  bin="$OUT/${t}_fuzz"
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "fuzz/${t}_fuzz.cpp" "${OBJS[@]}" -lcrypto -lutf8proc -o "$bin"
  mkdir -p "$OUT/corpus/$t"
  echo "== $t: ${SECONDS_EACH}s"
  if ! "$bin" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$OUT/crashes/${t}-" -print_final_stats=1 \
      "$OUT/corpus/$t" "fuzz/corpus/$t" 2>"$OUT/$t.log"; then
    status=1
    echo "   crash: see $OUT/$t.log and $OUT/crashes/"
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$OUT/$t.log" | sed 's/^/   /'
done
exit $status
