#!/usr/bin/env bash
# kelbar against public reference tools, each pair measured side by side in
# the same run: start-up, one request, a 1 GiB download, a 500,000-file scan
# and a 1,000,000-line ledger; then kelbar's parallel bulk transfers against
# its own sequential ones (2,000 DICOM instances, 500 new patients) at 20 ms
# per reply. Everything it creates lives in one temporary directory that is
# removed at the end, and the sandboxes it starts are stopped by their own
# process ids.
#
#   bench/run.sh                 every section; writes docs/benchmarks.md
#   bench/run.sh SECTION...      only these (startup complete request download
#                                scan ledger bulk import reply dataset; bulk includes
#                                import); prints the table, leaves the report
#                                as it is
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
REPORT="$ROOT/docs/benchmarks.md"
KEY=kb-sandbox-demo-key
GIB=1073741824

SECTIONS=(startup complete request download scan ledger bulk import reply dataset)
for s in "$@"; do
  [[ " ${SECTIONS[*]} " == *" $s "* ]] ||
    { echo "bench: unknown section \"$s\" (sections: ${SECTIONS[*]})" >&2; exit 2; }
done
ONLY=("$@")
want() { [ ${#ONLY[@]} -eq 0 ] || [[ " ${ONLY[*]} " == *" $1 "* ]]; }

# bench setup: the measuring tools, installed only when missing.
bench_setup() {
  local missing=()
  command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
  command -v jq >/dev/null 2>&1 || missing+=(jq)
  command -v curl >/dev/null 2>&1 || missing+=(curl)
  [ -x /usr/bin/time ] || missing+=(time)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "bench: installing ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

bench_setup
scripts/setup.sh
scripts/build.sh >/dev/null

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kelbar-bench.XXXXXX")
SANDBOX_PIDS=()
cleanup() {
  for pid in "${SANDBOX_PIDS[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The alternating timer of the start-up and one-request rows.
cc -O2 -o "$WORK/alternate" bench/alternate.c -lm ||
  { echo "bench: bench/alternate.c did not build" >&2; exit 1; }

# kelbar runs with a home of its own: settings and ledgers stay in $WORK.
export HOME="$WORK/home" KEL_CONFIG_DIR="$WORK/home/.kelbar" NO_COLOR=1
mkdir -p "$HOME"
KELBAR=$(printf '%q' "$ROOT/build/kelbar")
Q() { printf '%q' "$1"; }  # one word for hyperfine's own command splitting

# ---------------------------------------------------------------- helpers
# hyperfine over two commands (kelbar first), or more (further label and
# command pairs); results in $WORK/hf-<name>.json, in that order.
# PREPARE, when set, runs before every run of any command (not timed).
pair() {
  local name=$1 warmup=$2 runs=$3
  shift 3
  local -a prepare=() named=()
  if [ -n "${PREPARE:-}" ]; then prepare=(--prepare "$PREPARE"); fi
  while [ $# -ge 2 ]; do
    named+=(-n "$1" "$2")
    shift 2
  done
  echo
  hyperfine -N --style basic --warmup "$warmup" --runs "$runs" "${prepare[@]}" \
    --export-json "$WORK/hf-$name.json" "${named[@]}"
  jq -e '.results[1].mean' "$WORK/hf-$name.json" >/dev/null ||
    { echo "bench: hyperfine left no results for $name" >&2; exit 1; }
}
# Like pair, but the commands run in turn, one run of each per round
# (bench/alternate.c): for runs of a few milliseconds, a change in the
# machine's load then falls on every command alike.
alternate() {
  local name=$1 warmup=$2 runs=$3
  shift 3
  local -a args=() argv
  while [ $# -ge 2 ]; do
    eval "argv=($2)"
    argv[0]=$(command -v "${argv[0]}")
    [ ${#args[@]} -eq 0 ] || args+=(--)
    args+=("$1" -- "${argv[@]}")
    shift 2
  done
  echo
  "$WORK/alternate" "$warmup" "$runs" "$WORK/hf-$name.json" "${args[@]}" ||
    { echo "bench: the alternating runs of $name failed" >&2; exit 1; }
}
mean() { jq -r ".results[$2].mean" "$WORK/hf-$1.json"; }
sd() { jq -r ".results[$2].stddev" "$WORK/hf-$1.json"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
secs() { calc "%.3f s ± %.3f" "$(mean "$1" "$2"), $(sd "$1" "$2")"; }
msec() { calc "%.1f ms ± %.1f" "$(mean "$1" "$2") * 1000, $(sd "$1" "$2") * 1000"; }
ratio() { calc "%.2f×" "$(mean "$1" "${2:-0}") / $(mean "$1" "${3:-1}")"; }
# Peak resident memory (KiB) of one run of a command line, from GNU time's
# verbose report. The words are split as the shell would, then run directly.
peak_kib() {
  local -a argv
  eval "argv=($1)"
  /usr/bin/time -v -o "$WORK/time.txt" "${argv[@]}" >/dev/null 2>&1
  awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/time.txt"
}
verdict() { awk "BEGIN { print ($1) ? \"yes\" : \"no\" }"; }

ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
skip() { ROWS+=("| $1 | not measured: $2 | | | $3 | — |"); }

# Starts a sandbox on a free loopback port with the given options; its
# address in SANDBOX_URL, its process id kept for the cleanup.
start_sandbox() {
  local name=$1
  shift
  "$ROOT/build/kelbar-sandbox" --listen 127.0.0.1:0 --quiet "$@" \
    >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SANDBOX_PIDS+=($!)
  SANDBOX_URL=""
  for _ in $(seq 1 100); do
    SANDBOX_URL=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$WORK/$name.out" 2>/dev/null || true)
    [ -n "$SANDBOX_URL" ] && return 0
    sleep 0.1
  done
  echo "bench: kelbar-sandbox ($name) did not start" >&2
  exit 1
}

# ---------------------------------------------------------------- sandbox
if want startup || want complete || want request || want download || want scan || want ledger; then
  start_sandbox sandbox --wsi-size "$GIB"
  HOST=$SANDBOX_URL
  API="$HOST/api/v1/webconsole"

  "$ROOT/build/kelbar" --host "$HOST" user login --key "$KEY" >/dev/null
  # curl sends what kelbar sends: Basic with the key, the token as header and
  # cookie. The file is private and goes away with $WORK; the commands shown
  # by hyperfine name it, never the secrets in it.
  TOKEN=$(jq -r '.token // ""' "$KEL_CONFIG_DIR/config.json")
  (
    umask 077
    printf 'Authorization: Basic %s\nkb_token: %s\nCookie: kb_token=%s\n' \
      "$(printf '%s:' "$KEY" | base64 -w0)" "$TOKEN" "$TOKEN" >"$WORK/headers"
  )
  CURL="curl -s -H @$(Q "$WORK/headers")"
fi

# ---------------------------------------------------------------- 1. start-up
if want startup; then
  alternate startup 20 300 "kelbar --version" "$KELBAR --version" "curl --version" "curl --version"
  row "Start-up: \`kelbar --version\` vs \`curl --version\`" "$(msec startup 0)" \
    "$(msec startup 1)" "$(ratio startup)" "≤ 0.9×" \
    "$(verdict "$(mean startup 0) <= 0.9 * $(mean startup 1)")"
fi

# ---------------------------------------------------------------- 1b. completion
# Completing a module id with the cache warm (one completion fills it; it
# lives 5 minutes, longer than the timed runs) against start-up alone.
if want complete; then
  "$ROOT/build/kelbar" __complete examine list "" >"$WORK/complete.txt" 2>&1 || true
  if [ -s "$WORK/complete.txt" ]; then
    alternate complete 20 300 "kelbar __complete examine list (warm cache)" \
      "$KELBAR __complete examine list ''" "kelbar --version" "$KELBAR --version"
    row "Completion of a module id from a warm cache vs \`kelbar --version\`" \
      "$(msec complete 0)" "$(msec complete 1)" "$(ratio complete)" "≤ 1.5×" \
      "$(verdict "$(mean complete 0) <= 1.5 * $(mean complete 1)")"
  else
    skip "Completion of a module id" "no module id offered" "≤ 1.5×"
  fi
fi

# ---------------------------------------------------------------- 2. one request
if want request; then
  LIST="$API/examination/patient/lung-ca/PI100001"
  # The floor: a C program that only makes the same request through the same
  # libcurl (bench/floor.c), timed in the same run.
  FLOOR=()
  if cc -O2 -o "$WORK/floor" bench/floor.c $(pkg-config --cflags --libs libcurl) 2>"$WORK/floor.err"; then
    FLOOR=("libcurl alone (bench/floor.c)" "$(Q "$WORK/floor") $(Q "$LIST") $(Q "$WORK/headers")")
  else
    echo "bench: bench/floor.c did not build; the floor row is left out" >&2
  fi
  if "$ROOT/build/kelbar" examine list lung-ca PI100001 >"$WORK/list.txt" 2>&1; then
    alternate request 10 300 "kelbar examine list lung-ca PI100001" \
      "$KELBAR examine list lung-ca PI100001" "curl -s (same address and headers)" "$CURL $(Q "$LIST")" \
      "${FLOOR[@]}"
    row "One request: \`kelbar examine list M P\` vs \`curl -s\`" "$(msec request 0)" \
      "$(msec request 1)" "$(ratio request)" "≤ 0.9×" \
      "$(verdict "$(mean request 0) <= 0.9 * $(mean request 1)")"
    if [ ${#FLOOR[@]} -gt 0 ]; then
      row "One request, the floor of any libcurl client (\`bench/floor.c\`)" "—" \
        "$(msec request 2) ($(ratio request 2 1) of curl)" "$(ratio request 0 2) (kelbar ÷ floor)" "—" "—"
    fi
  else
    skip "One request" "$(tail -1 "$WORK/list.txt")" "≤ 0.9×"
  fi
fi

# ---------------------------------------------------------------- 3. 1 GiB download
if want download; then
  mkdir -p "$WORK/dl"
  SVS=$(eval "$CURL $(Q "$API/pathology/detail/PA000101")" | jq -r .data.svsUrl)
  KDL="$KELBAR patient download-wsi PA000101 -o $(Q "$WORK/dl/kelbar.svs")"
  CDL="$CURL -o $(Q "$WORK/dl/curl.svs") $(Q "$SVS")"
  if eval "$KDL" >"$WORK/dl.txt" 2>&1 && [ "$(stat -c %s "$WORK/dl/kelbar.svs")" = "$GIB" ]; then
    # Every run of either tool writes a fresh file: the previous one is
    # removed before it, untimed, so neither pays for freeing its pages.
    PREPARE="rm -f $(Q "$WORK/dl/kelbar.svs") $(Q "$WORK/dl/curl.svs")" \
      pair download 1 3 "kelbar patient download-wsi (1 GiB)" "$KDL" "curl -o (1 GiB)" "$CDL"
    KMEM=$(peak_kib "$KDL")
    CMEM=$(peak_kib "$CDL")
    cmp -s "$WORK/dl/kelbar.svs" "$WORK/dl/curl.svs" || { echo "bench: downloads differ" >&2; exit 1; }
    KMBS=$(calc "%.0f" "$GIB / 1048576 / $(mean download 0)")
    CMBS=$(calc "%.0f" "$GIB / 1048576 / $(mean download 1)")
    row "Download 1 GiB, throughput: \`kelbar patient download-wsi\` vs \`curl -o\`" \
      "$KMBS MiB/s ($(secs download 0))" "$CMBS MiB/s ($(secs download 1))" \
      "$(calc "%.2f×" "$KMBS / $CMBS")" "≥ 3×" "$(verdict "$KMBS >= 3 * $CMBS")"
    # What the sandbox can deliver at all: the same stream, thrown away.
    echo
    hyperfine -N --style basic --warmup 1 --runs 3 --export-json "$WORK/hf-ceiling.json" \
      -n "curl -o /dev/null (sandbox ceiling)" "$CURL -o /dev/null $(Q "$SVS")"
    SMBS=$(calc "%.0f" "$GIB / 1048576 / $(mean ceiling 0)")
    row "Download 1 GiB, the sandbox's own ceiling (\`curl -o /dev/null\`)" "—" \
      "$SMBS MiB/s ($(secs ceiling 0))" "$(calc "%.2f×" "$KMBS / $SMBS") (kelbar ÷ ceiling)" "—" "—"
    row "Download 1 GiB, peak memory" "$(calc "%.1f MiB" "$KMEM / 1024")" \
      "$(calc "%.1f MiB" "$CMEM / 1024")" "$(calc "%+.1f MiB" "($KMEM - $CMEM) / 1024")" \
      "≤ curl + 5 MiB" "$(verdict "$KMEM <= $CMEM + 5120")"
  else
    skip "Download 1 GiB" "$(tail -1 "$WORK/dl.txt")" "≥ 3×"
  fi
  rm -rf "$WORK/dl"
fi

# ---------------------------------------------------------------- 4. scan
# 2,000 patients × 5 material directories × 50 files = 500,000 files.
if want scan; then
  TREE="$WORK/tree"
  mkdir -p "$TREE"
  (
    cd "$TREE"
    dirs=(DICOM_CT 病理切片 文档 影像_MR video)
    for p in $(seq -f 'p%04g' 1 2000); do
      for d in "${dirs[@]}"; do printf '%s\n' "$p/$d"; done
    done | xargs mkdir -p
    for p in $(seq -f 'p%04g' 1 2000); do
      for d in "${dirs[@]}"; do printf "$p/$d/IM%03d.dat\n" {1..50}; done
    done | xargs touch
  )
  FILES=$(find "$TREE" -type f | wc -l)
  KSCAN="$KELBAR import scan $(Q "$TREE") -m lung-ca -o $(Q "$WORK/scan-manifest.json")"
  if eval "$KSCAN" >"$WORK/scan.txt" 2>&1; then
    pair scan 1 5 "kelbar import scan ($FILES files)" "$KSCAN" "find -maxdepth 3" \
      "find $(Q "$TREE") -maxdepth 3"
    row "Scan $FILES files: \`kelbar import scan\` vs \`find -maxdepth 3\`" "$(secs scan 0)" \
      "$(secs scan 1)" "$(ratio scan)" "≤ 1.2×" "$(verdict "$(mean scan 0) <= 1.2 * $(mean scan 1)")"
  else
    skip "Scan" "$(tail -1 "$WORK/scan.txt")" "≤ 1.2×"
  fi
  rm -rf "$TREE" "$WORK/scan-manifest.json"
fi

# ---------------------------------------------------------------- 5. ledger
# 500,000 patients, each a begin then an ok (every 50th a fail): 1,000,000 lines.
if want ledger; then
  LKEY=0123456789abcdef
  LEDGER="$HOME/.kelbar/ledger/$LKEY.jsonl"
  mkdir -p "$(dirname "$LEDGER")"
  awk 'BEGIN {
    for (i = 1; i <= 500000; i++) {
      printf "{\"ts\":\"2026-03-05T14:07:09+08:00\",\"key\":\"patient:p%06d\",\"state\":\"begin\",\"data\":{\"patientsName\":\"患者%06d\"}}\n", i, i
      if (i % 50 == 0)
        printf "{\"ts\":\"2026-03-05T14:07:10+08:00\",\"key\":\"patient:p%06d\",\"state\":\"fail\",\"data\":{\"patientsName\":\"患者%06d\"},\"error\":\"HTTP 502: Bad Gateway\"}\n", i, i
      else
        printf "{\"ts\":\"2026-03-05T14:07:10+08:00\",\"key\":\"patient:p%06d\",\"state\":\"ok\",\"data\":{\"patientIndex\":\"PI%06d\",\"patientsName\":\"患者%06d\"}}\n", i, i, i
    }
  }' >"$LEDGER"
  printf '{"version":1,"moduleId":"lung-ca","root":"/bench","ledgerKey":"%s","patients":[]}' "$LKEY" \
    >"$WORK/ledger-manifest.json"
  LINES=$(wc -l <"$LEDGER")
  KSTATUS="$KELBAR import status $(Q "$WORK/ledger-manifest.json")"
  if eval "$KSTATUS" >"$WORK/status.txt" 2>&1; then
    pair ledger 1 3 "kelbar import status ($LINES lines)" "$KSTATUS" "jq -c . (same file)" \
      "jq -c . $(Q "$LEDGER")"
    KMEM=$(peak_kib "$KSTATUS")
    JMEM=$(peak_kib "jq -c . $(Q "$LEDGER")")
    row "Ledger of $LINES lines: \`kelbar import status\` vs \`jq -c .\`, time" "$(secs ledger 0)" \
      "$(secs ledger 1)" "$(ratio ledger)" "≤ 0.15×" \
      "$(verdict "$(mean ledger 0) <= 0.15 * $(mean ledger 1)")"
    row "Ledger of $LINES lines, peak memory" "$(calc "%.1f MiB" "$KMEM / 1024")" \
      "$(calc "%.1f MiB" "$JMEM / 1024")" "$(calc "%.2f×" "$KMEM / $JMEM")" "—" "—"
  else
    skip "Ledger" "$(tail -1 "$WORK/status.txt")" "≤ 0.15×"
  fi
fi

# ---------------------------------------------------------------- 6. bulk transfers
# A sandbox whose every reply comes 20 ms late, with a bulk patient and
# dataset of 2,000 DICOM instances (docs/sandbox.md): kelbar's parallel
# transfers against its own sequential ones, side by side in one hyperfine
# run each, every run into a fresh directory or with a fresh ledger. Peak
# memory is the largest of the measured runs, taken by /usr/bin/time around
# each of them. The section "import" runs the import pair alone.
if want bulk || want import; then
  BULK_N=2000
  BULK_PATIENT=PI900001
  BULK_MODULE=lung-ca
  IMPORT_N=500
  PAR=8
  start_sandbox bulk --latency-ms 20 --bulk-instances "$BULK_N"
  "$ROOT/build/kelbar" --host "$SANDBOX_URL" user login --key "$KEY" >/dev/null

  # The parallel transfers are measured once download-all offers
  # --concurrency; until then the sequential runs are measured alone.
  ALL_HELP=$("$ROOT/build/kelbar" patient download-all --help 2>&1 || true)
  if [[ $ALL_HELP == *--concurrency* ]]; then
    PARALLEL=1
  else
    PARALLEL=0
    NOPAR="no \`--concurrency\` on \`patient download-all\` in this build"
    echo
    echo "bench: kelbar patient download-all has no --concurrency yet:" \
      "the parallel bulk runs are skipped, the sequential ones measured alone"
  fi
  timed() { printf '/usr/bin/time -a -f %%M -o %s %s' "$(Q "$WORK/rss-$1.txt")" "$2"; }
  peak() { sort -n "$WORK/rss-$1.txt" | tail -1; }
  mib() { calc "%.1f MiB" "$1 / 1024"; }
  # Three runs of the sequential command, then of the parallel one when
  # there is one: results[0] sequential, results[1] parallel.
  bulk_pair() {
    local name=$1 prepare=$2 seq=$3 par=$4
    local -a args=(-N --style basic --runs 3 --prepare "$prepare"
      --export-json "$WORK/hf-$name.json" -n "$name, sequential" "$(timed "$name-seq" "$seq")")
    if [ "$PARALLEL" = 1 ]; then
      args+=(-n "$name, --concurrency $PAR" "$(timed "$name-par" "$par")")
    fi
    echo
    hyperfine "${args[@]}"
  }
  # Rows of one pair: time with the speed-up (sequential ÷ parallel), memory.
  bulk_rows() {
    local name=$1 what=$2 commands=$3 target=$4
    local seqmem
    seqmem=$(peak "$name-seq")
    if [ "$PARALLEL" = 1 ]; then
      local parmem speedup
      parmem=$(peak "$name-par")
      speedup=$(calc "%.2f" "$(mean "$name" 0) / $(mean "$name" 1)")
      row "$what, time: $commands" "$(secs "$name" 1)" "$(secs "$name" 0)" "$speedup× faster" "$target" \
        "$([ "$target" = "—" ] && echo "—" || verdict "$speedup >= 6")"
      row "$what, peak memory" "$(mib "$parmem")" "$(mib "$seqmem")" \
        "$(calc "%.2f×" "$parmem / $seqmem")" "≤ 2×" "$(verdict "$parmem <= 2 * $seqmem")"
    else
      row "$what, time: $commands" "not measured: $NOPAR" "$(secs "$name" 0)" "" "$target" "—"
      row "$what, peak memory" "not measured" "$(mib "$seqmem")" "" "≤ 2×" "—"
    fi
  }

  # download-all of the bulk patient: 2,000 instances, each an address
  # request and a download of about 9 KB.
  if want bulk; then
    BOUT="$WORK/bulk-out"
    KALL="$KELBAR patient download-all $BULK_PATIENT $BULK_MODULE -o $(Q "$BOUT")"
    if [ "$PARALLEL" = 1 ]; then SEQ_ALL="$KALL --concurrency 1"; else SEQ_ALL=$KALL; fi
    bulk_pair bulk-dl "rm -rf $(Q "$BOUT")" "$SEQ_ALL" "$KALL --concurrency $PAR"
    # The last run's files (the parallel run's, where there is one) are all there.
    GOT=$(find "$BOUT/pacs" -name '*.dcm' | wc -l)
    [ "$GOT" = "$BULK_N" ] || { echo "bench: download-all left $GOT of $BULK_N files" >&2; exit 1; }
    bulk_rows bulk-dl "Bulk download of $BULK_N DICOM instances, 20 ms per reply" \
      "\`patient download-all --concurrency $PAR\` vs \`--concurrency 1\`" "≥ 6×"
    rm -rf "$BOUT"
  fi

  # import apply of 500 new patients, from a manifest that import scan makes
  # of a tree with one directory per patient. The ledger
  # (~/.kelbar/ledger/<ledgerKey>.jsonl) is removed before every run, so
  # every run sends all 500 registrations.
  ITREE="$WORK/import-tree"
  for i in $(seq -f '%04g' 1 "$IMPORT_N"); do
    mkdir -p "$ITREE/P$i/DICOM_CT"
    : >"$ITREE/P$i/DICOM_CT/IM0001.dcm"
    printf '{"patientsName":"批量导入%s","patientsID":"BK%s"}' "$i" "$i" >"$ITREE/P$i/_patient.json"
  done
  IMANIFEST="$WORK/import-manifest.json"
  "$ROOT/build/kelbar" import scan "$ITREE" -m "$BULK_MODULE" -o "$IMANIFEST" >/dev/null
  ILEDGER="$HOME/.kelbar/ledger/$(jq -r .ledgerKey "$IMANIFEST").jsonl"
  KAPPLY="$KELBAR import apply $(Q "$IMANIFEST")"
  bulk_pair import "rm -f $(Q "$ILEDGER")" "$KAPPLY" "$KAPPLY --concurrency $PAR"
  "$ROOT/build/kelbar" import status "$IMANIFEST" >"$WORK/import-status.txt"
  grep -q "成功=$IMPORT_N," "$WORK/import-status.txt" ||
    { echo "bench: import apply did not register $IMPORT_N patients: $(cat "$WORK/import-status.txt")" >&2; exit 1; }
  bulk_rows import "Import of $IMPORT_N new patients, 20 ms per reply" \
    "\`import apply --concurrency $PAR\` vs without the flag" "≥ 6×"
  rm -rf "$ITREE"
fi

# ---------------------------------------------------------------- 7. big reply
# One 50 MB list reply through `task list` (table) and `task list --json`,
# side by side with `jq .` on the same body (bench/reply.sh). Goal: peak at
# most 4 x the reply + 30 MiB, CPU at most jq's.
# ---------------------------------------------------------------- dataset pull
# imaging dataset-download of DS-BULK (2,000 instances, 20 ms per reply)
# against curl --parallel given every instance address for free: the same
# sandbox, fresh directories before every run, the same bytes checked after.
if want dataset; then
  DS_N=2000
  start_sandbox dataset --latency-ms 20 --bulk-instances "$DS_N"
  DS_URL=$SANDBOX_URL
  "$ROOT/build/kelbar" --host "$DS_URL" user login --key "$KEY" >/dev/null
  DS_K="$WORK/ds-kelbar"
  DS_C="$WORK/ds-curl"
  # The addresses, from one untimed pull: one url and output pair a file.
  "$ROOT/build/kelbar" --host "$DS_URL" imaging dataset-download DS-BULK -o "$WORK/ds-list" \
    --concurrency 8 >/dev/null
  (cd "$WORK/ds-list" && find . -name '*.dcm' | sort) | awk -v u="$DS_URL" -v o="$DS_C" '{
      p = substr($0, 3); n = split(p, a, "/"); c = a[n]; sub(/\.dcm$/, "", c)
      printf "url = \"%s/api/v1/webconsole/dataset/imaging/DS-BULK/instances/%s/dicom\"\noutput = \"%s/%s\"\n", u, c, o, p
    }' >"$WORK/ds-curl.cfg"
  (umask 077; printf 'user = "%s:"\n' "$KEY" >"$WORK/ds-auth.cfg")
  for C in 8 16 32; do
    echo
    hyperfine -N --style basic --runs 5 --export-json "$WORK/hf-ds$C.json" \
      --prepare "rm -rf $(Q "$DS_K") $(Q "$DS_C")" \
      -n "kelbar --concurrency $C" \
      "$KELBAR --host $DS_URL imaging dataset-download DS-BULK -o $(Q "$DS_K") --concurrency $C" \
      -n "curl --parallel-max $C" \
      "curl -s --parallel --parallel-max $C --create-dirs -K $(Q "$WORK/ds-auth.cfg") -K $(Q "$WORK/ds-curl.cfg")"
    # hyperfine's --prepare removed kelbar's last tree; the untimed pull's is the same.
    diff -r "$WORK/ds-list" "$DS_C" >/dev/null ||
      { echo "bench: kelbar and curl fetched different bytes" >&2; exit 1; }
    row "Dataset pull of $DS_N instances, 20 ms per reply, C = $C: \`imaging dataset-download --concurrency $C\` vs \`curl --parallel --parallel-max $C\` with every address given" \
      "$(secs "ds$C" 0)" "$(secs "ds$C" 1)" "$(ratio "ds$C")" "≤ 1.0×" \
      "$(verdict "$(mean "ds$C" 0) <= $(mean "ds$C" 1)")"
  done

  # No latency, at 100,000 instances (CPU) and 400,000 (wall time, peak
  # memory), 16 at once: kelbar and curl in turn, fresh directories before
  # every run and each tree removed after it, so the disk holds one at a time.
  # Each run under GNU time: wall, user + system, peak resident size.
  timed() {  # NAME COMMAND...: appends "wall cpu peak-KiB" to $WORK/NAME.runs
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.txt" "$@" >/dev/null 2>&1 ||
      { echo "bench: $name failed" >&2; exit 1; }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$WORK/time.txt" >>"$WORK/$name.runs"
  }
  avg() { awk -v f="$2" '{ s += $f; n++ } END { printf "%.2f", s / n }' "$WORK/$1.runs"; }
  top() { awk -v f="$2" '$f > m { m = $f } END { print m }' "$WORK/$1.runs"; }
  for DS_BIG in 100000 400000; do
    start_sandbox "ds$DS_BIG" --bulk-instances "$DS_BIG"
    BIG_URL=$SANDBOX_URL
    "$ROOT/build/kelbar" --host "$BIG_URL" user login --key "$KEY" >/dev/null
    rm -rf "$DS_K" "$DS_C"
    "$ROOT/build/kelbar" --host "$BIG_URL" imaging dataset-download DS-BULK -o "$DS_K" \
      --concurrency 16 >/dev/null
    (cd "$DS_K" && find . -name '*.dcm' | sort) | awk -v u="$BIG_URL" -v o="$DS_C" '{
        p = substr($0, 3); n = split(p, a, "/"); c = a[n]; sub(/\.dcm$/, "", c)
        printf "url = \"%s/api/v1/webconsole/dataset/imaging/DS-BULK/instances/%s/dicom\"\noutput = \"%s/%s\"\n", u, c, o, p
      }' >"$WORK/ds-big.cfg"
    rm -rf "$DS_K"
    for _ in 1 2 3; do
      timed "k$DS_BIG" "$ROOT/build/kelbar" --host "$BIG_URL" imaging dataset-download DS-BULK \
        -o "$DS_K" --concurrency 16
      [ "$(find "$DS_K" -name '*.dcm' | wc -l)" -eq "$DS_BIG" ] ||
        { echo "bench: kelbar left files missing" >&2; exit 1; }
      rm -rf "$DS_K"
      timed "c$DS_BIG" curl -s --parallel --parallel-max 16 --create-dirs -K "$WORK/ds-auth.cfg" \
        -K "$WORK/ds-big.cfg"
      rm -rf "$DS_C"
    done
    kill "${SANDBOX_PIDS[-1]}" && wait "${SANDBOX_PIDS[-1]}" 2>/dev/null || true
    echo "dataset $DS_BIG: kelbar $(cat "$WORK/k$DS_BIG.runs" | tr '\n' ';') curl $(cat "$WORK/c$DS_BIG.runs" | tr '\n' ';')"
  done
  DSP="Dataset pull, no latency, C = 16: \`imaging dataset-download\` vs \`curl --parallel --parallel-max 16\` with every address given"
  row "$DSP, 100000 instances, CPU (user + system, mean of 3)" "$(avg k100000 2) s" \
    "$(avg c100000 2) s" "$(calc "%.2f×" "$(avg k100000 2) / $(avg c100000 2)")" "≤ 1.5×" \
    "$(verdict "$(avg k100000 2) <= 1.5 * $(avg c100000 2)")"
  row "$DSP, 400000 instances, wall time (mean of 3)" "$(avg k400000 1) s" "$(avg c400000 1) s" \
    "$(calc "%.2f×" "$(avg k400000 1) / $(avg c400000 1)")" "≤ 1.0×" \
    "$(verdict "$(avg k400000 1) <= $(avg c400000 1)")"
  row "$DSP, 400000 instances, peak memory (largest of 3)" \
    "$(calc "%.1f MiB" "$(top k400000 3) / 1024")" "$(calc "%.1f MiB" "$(top c400000 3) / 1024")" \
    "$(calc "%.2f×" "$(top k400000 3) / $(top c400000 3)")" "≤ 1.0×" \
    "$(verdict "$(top k400000 3) <= $(top c400000 3)")"
fi

if want reply; then
  bench/reply.sh build 50 >"$WORK/reply.txt"
  rfield() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$WORK/reply.txt"; }
  RBYTES=$(rfield reply-bytes 2)
  RGOAL=$(calc "%.0f" "4 * $RBYTES / 1024 + 30720")
  JCPU=$(rfield jq 2)
  JMEM=$(rfield jq 3)
  for t in task-list task-list-json; do
    label="\`kelbar task list\`"
    [ "$t" = task-list-json ] && label="\`kelbar task list --json\`"
    KCPU=$(rfield "$t" 2)
    KMEM=$(rfield "$t" 3)
    row "$(calc "%.0f" "$RBYTES / 1000000") MB list reply, peak memory: $label vs \`jq .\`" \
      "$(calc "%.1f MiB" "$KMEM / 1024")" "$(calc "%.1f MiB" "$JMEM / 1024")" \
      "$(calc "%.2f×" "$KMEM / $JMEM")" "≤ 4 × reply + 30 MiB ($(calc "%.0f MiB" "$RGOAL / 1024"))" \
      "$(verdict "$KMEM <= $RGOAL")"
    row "$(calc "%.0f" "$RBYTES / 1000000") MB list reply, CPU: $label vs \`jq .\`" \
      "$KCPU s" "$JCPU s" "$(calc "%.2f×" "$KCPU / ($JCPU > 0 ? $JCPU : 0.01)")" "≤ 1.0×" \
      "$(verdict "$KCPU <= $JCPU")"
  done
fi

# ---------------------------------------------------------------- report
CPU=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
MEM=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
OS=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-unknown}")
TABLE=(
  "| Comparison | kelbar | reference | ratio | target | met |"
  "|---|---|---|---|---|---|"
  "${ROWS[@]}"
)
if [ ${#ONLY[@]} -gt 0 ]; then
  echo
  printf '%s\n' "${TABLE[@]}"
  echo
  echo "bench: sections ${ONLY[*]} only; $REPORT left as it is"
  exit 0
fi
mkdir -p "$(dirname "$REPORT")"
{
  echo "# Benchmarks"
  echo
  echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'). Each figure is measured"
  echo "side by side with its reference in the same run, against \`kelbar-sandbox\` on loopback:"
  echo "hyperfine (mean ± standard deviation), peak memory from \`/usr/bin/time\`. The start-up and"
  echo "one-request rows are timed by \`bench/alternate.c\` instead, which runs the commands in"
  echo "turn, one run of each per round, so that a change in the machine's load falls on all of"
  echo "them alike (mean ± standard deviation too). Ratios are"
  echo "kelbar ÷ reference (for throughput, kelbar's rate ÷ curl's). For the bulk transfers the"
  echo "reference is kelbar's own sequential run and the ratio of times is the speed-up,"
  echo "sequential ÷ parallel."
  echo
  echo "## Machine"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| CPU | ${CPU:-unknown}, $(nproc) cores available |"
  echo "| Memory | $MEM |"
  echo "| System | $OS, $(uname -sr) |"
  echo "| kelbar | $("$ROOT/build/kelbar" --version) |"
  echo "| Tools | $(curl --version | head -1 | cut -d' ' -f1-2), $(hyperfine --version), $(jq --version), $(find --version | head -1) |"
  echo
  echo "## Results"
  echo
  printf '%s\n' "${TABLE[@]}"
  echo
  cat "$ROOT/bench/notes.md"
} >"$REPORT"
echo
echo "bench: wrote $REPORT"
