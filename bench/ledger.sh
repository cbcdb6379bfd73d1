#!/usr/bin/env bash
# Ledger reading: `kelbar import status` on a ledger of 1,000,000 lines
# (500,000 patients, a begin then an ok or a fail each; about 133 MB) beside
# `jq -c . >/dev/null` on the same file, in the same run.
# Targets: kelbar ≤ 0.15× jq's time, peak memory < 400 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
[ -x build/kelbar ] || scripts/build.sh >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelbar-ledger.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" KEL_CONFIG_DIR="$WORK/home/.kelbar" NO_COLOR=1

KEY=0123456789abcdef
LEDGER="$HOME/.kelbar/ledger/$KEY.jsonl"
mkdir -p "$(dirname "$LEDGER")"
awk 'BEGIN {
  for (i = 1; i <= 500000; i++) {
    ts = sprintf("2026-03-05T%02d:%02d:%02d+08:00", 8 + int(i / 3600) % 12, int(i / 60) % 60, i % 60)
    printf "{\"ts\":\"%s\",\"key\":\"patient:P%07d\",\"state\":\"begin\",\"data\":{\"patientsName\":\"患者%07d张三\"}}\n", ts, i, i
    if (i % 50 == 0)
      printf "{\"ts\":\"%s\",\"key\":\"patient:P%07d\",\"state\":\"fail\",\"data\":{\"patientsName\":\"患者%07d张三\"},\"error\":\"HTTP 502: Bad Gateway\"}\n", ts, i, i
    else
      printf "{\"ts\":\"%s\",\"key\":\"patient:P%07d\",\"state\":\"ok\",\"data\":{\"patientIndex\":\"PI%07d\",\"patientsName\":\"患者%07d张三\"}}\n", ts, i, i, i
  }
}' >"$LEDGER"
printf '{"version":1,"moduleId":"M1","root":"/bench","ledgerKey":"%s","patients":[]}' "$KEY" \
  >"$WORK/manifest.json"
echo "ledger: $(wc -l <"$LEDGER") lines, $(stat -c %s "$LEDGER") bytes"

Q() { printf '%q' "$1"; }
KSTATUS="$(Q "$ROOT/build/kelbar") import status $(Q "$WORK/manifest.json")"
JQ="jq -c . $(Q "$LEDGER")"
$KSTATUS
hyperfine -N --style basic --warmup 1 --runs 5 --export-json "$WORK/ledger.json" \
  -n "kelbar import status" "$KSTATUS" -n "jq -c ." "$JQ"

jq -r '.results | "kelbar/jq: \(.[0].mean / .[1].mean * 1000 | round / 1000)× (target ≤ 0.15×)"' \
  "$WORK/ledger.json"
/usr/bin/time -f "kelbar import status: peak %M KiB (target < 400 MB)" $KSTATUS >/dev/null
/usr/bin/time -f "kelbar import status --json: peak %M KiB" $KSTATUS --json >/dev/null
/usr/bin/time -f "jq -c .: peak %M KiB" $JQ >/dev/null
