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

# Runs a command under /usr/bin/time; prints "seconds user sys max-rss-kB".
measure() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

printf '%-6s %-7s %8s %8s %8s %8s %10s\n' round tool wall-s MiB/s user-s sys-s maxRSS-kB
bytes=$(stat -c %s "$work/source.bin")
: >"$work/results"
for r in $(seq "$rounds"); do
  for tool in curl kelbar; do
    sync
    if [ "$tool" = curl ]; then
      read -r secs user sys rss < <(measure curl -s -o "$work/dest.bin" "$url")
    else
      read -r secs user sys rss < <(measure "$out/download_file" "$url" "$work/dest.bin")
    fi
    [ "$(stat -c %s "$work/dest.bin")" = "$bytes" ] || { echo "short download by $tool" >&2; exit 1; }
    rm -f "$work/dest.bin"
    rate=$(awk -v b="$bytes" -v s="$secs" 'BEGIN { printf "%.0f", (s > 0 ? b / s / 1048576 : 0) }')
    printf '%-6s %-7s %8s %8s %8s %8s %10s\n' "$r" "$tool" "$secs" "$rate" "$user" "$sys" "$rss"
    echo "$tool $rate $rss" >>"$work/results"
  done
done

# Medians over the rounds, and the ratios the target is stated in.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
curl_rate=$(awk '$1 == "curl" { print $2 }' "$work/results" | median)
kel_rate=$(awk '$1 == "kelbar" { print $2 }' "$work/results" | median)
curl_rss=$(awk '$1 == "curl" { print $3 }' "$work/results" | median)
kel_rss=$(awk '$1 == "kelbar" { print $3 }' "$work/results" | median)
echo
echo "median MiB/s: curl $curl_rate, kelbar $kel_rate, ratio $(awk -v a="$kel_rate" -v b="$curl_rate" 'BEGIN { printf "%.2f", a / b }')x"
echo "median max RSS: curl ${curl_rss} kB, kelbar ${kel_rss} kB, difference $((kel_rss - curl_rss)) kB"
