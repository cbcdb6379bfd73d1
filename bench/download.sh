#!/usr/bin/env bash
# Downloads the same 1 GiB file from a local server with DownloadToFile and
# with `curl -o`, alternately, and reports throughput and peak memory of each.
# Usage: bench/download.sh [build-dir] [size] [rounds]   (defaults: build 1G 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size=${2:-1G}
rounds=${3:-3}

[ -f "$build/libkelbar_core.a" ] || cmake --build "$build" --target kelbar_core
out="$build/bench"
mkdir -p "$out"
g++ -std=c++23 -O2 -o "$out/serve_file" bench/serve_file.cpp
g++ -std=c++23 -O2 -Isrc -o "$out/download_file" bench/download_file.cpp \
  "$build/libkelbar_core.a" -lcurl -lcrypto -lutf8proc

work=$(mktemp -d /tmp/kelbar-bench-XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

truncate -s "$size" "$work/source.bin"  # sparse: the server reads zeros
"$out/serve_file" "$work/source.bin" "$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/source.bin"

# Runs a command under /usr/bin/time; prints "seconds max-rss-kB".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

printf '%-8s %-14s %10s %12s %12s\n' round tool seconds MiB/s maxRSS-kB
bytes=$(stat -c %s "$work/source.bin")
for r in $(seq "$rounds"); do
  for tool in curl kelbar; do
    sync
    if [ "$tool" = curl ]; then
      read -r secs rss < <(measure curl -s -o "$work/dest.bin" "$url")
    else
      read -r secs rss < <(measure "$out/download_file" "$url" "$work/dest.bin")
    fi
    [ "$(stat -c %s "$work/dest.bin")" = "$bytes" ] || { echo "short download by $tool" >&2; exit 1; }
    rm -f "$work/dest.bin"
    rate=$(awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.0f", (s > 0 ? b / s / 1048576 : 0) }')
    printf '%-8s %-14s %10s %12s %12s\n' "$r" "$tool" "$secs" "$rate" "$rss"
  done
done
