#!/usr/bin/env bash
# Scan speed: `kelbar import scan` beside `find ROOT -maxdepth 3` on the same
# tree of 5,000 patients × 5 material directories × 20 files (500,000 files),
# measured in the same run. Target: kelbar ≤ 1.2× find.
#
#   bench/scan.sh            builds the tree in a temporary directory
#   TREE=/path bench/scan.sh reuses (or first builds) the tree at /path
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
[ -x build/kelbar ] || scripts/build.sh >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelbar-scan.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
TREE=${TREE:-$WORK/tree}

if [ ! -e "$TREE/.complete" ]; then
  echo "bench: building 5,000 × 5 × 20 files under $TREE"
  mkdir -p "$TREE"
  (
    cd "$TREE"
    dirs=(文档 DICOM_CT 病理切片 video images)
    for p in $(seq -f 'P%05g' 1 5000); do
      for d in "${dirs[@]}"; do printf '%s\n' "$p/$d"; done
    done | xargs mkdir -p
    for p in $(seq -f 'P%05g' 1 5000); do
      for d in "${dirs[@]}"; do printf "$p/$d/IM%04d.dat\n" {1..20}; done
    done | xargs touch
    touch .complete
  )
fi

# A home of its own, logged in, pointed at a closed local port: the category
# request fails at once and the manifest leaves the dictionary out.
export HOME="$WORK/home" KEL_CONFIG_DIR="$WORK/home/.kelbar" NO_COLOR=1
mkdir -p "$KEL_CONFIG_DIR"
printf '{"host":"http://127.0.0.1:9","token":"bench"}' >"$KEL_CONFIG_DIR/config.json"

Q() { printf '%q' "$1"; }
KSCAN="$(Q "$ROOT/build/kelbar") import scan $(Q "$TREE") -m M1 -o $(Q "$WORK/manifest.json")"
FIND="find $(Q "$TREE") -maxdepth 3"
hyperfine -N --style basic --warmup 2 --runs 10 --export-json "$WORK/scan.json" \
  -n "kelbar import scan" "$KSCAN" -n "find -maxdepth 3" "$FIND"

jq -r '.results | "kelbar/find: \(.[0].mean / .[1].mean * 100 | round / 100)× (target ≤ 1.2×)"' \
  "$WORK/scan.json"
/usr/bin/time -f "kelbar import scan: peak %M KiB" $KSCAN >/dev/null
echo "manifest: $(stat -c %s "$WORK/manifest.json") bytes, $(jq '.patients | length' "$WORK/manifest.json") patients"
