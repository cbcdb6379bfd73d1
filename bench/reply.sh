#!/usr/bin/env bash
# One big list reply (50 MB by default) through kelbar, side by side with
# `jq .` on the same body in the same run: peak memory and CPU seconds of
# `task list` (the table), `task list --json` and `jq .`, then the goal
# (peak at most 4 x the reply + 30 MiB, CPU at most jq's).
# Usage: bench/reply.sh [build-dir] [megabytes] [list|string]
# The shape "string" makes the list one task whose title alone is the size.
# Prints one line per tool: "name cpu-seconds peak-KiB", then "reply-bytes N".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mb=${2:-50}
shape=${3:-list}

out="$build/bench"
mkdir -p "$out"
[ -x "$out/serve_file" ] || g++ -std=c++23 -O2 -o "$out/serve_file" bench/serve_file.cpp

work=$(mktemp -d "${TMPDIR:-/tmp}/kelbar-reply-XXXXXX")
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# An envelope whose data is a list of task records, about mb megabytes.
python3 - "$work/reply.json" "$mb" "$shape" <<'PY'
import json, sys
path, mb, shape = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "w", encoding="utf-8") as f:
    f.write('{"code":0,"msg":"success","status":0,"data":[')
    if shape == "string":
        title = "肺结节随访任务" * (mb * 1000 * 1000 // 21)
        f.write(json.dumps({"id": "T0000000", "title": title, "status": "COMPLETED",
                            "completeDocuments": 1, "totalDocuments": 7},
                           ensure_ascii=False, separators=(",", ":")) + "]}")
        sys.exit(0)
    size, i = 0, 0
    while size < mb * 1000 * 1000:
        rec = json.dumps({"id": "T%07d" % i, "title": "肺结节随访任务 %d" % i,
                          "patientIndex": "PI%07d" % i, "status": "COMPLETED",
                          "completeDocuments": i % 7, "totalDocuments": 7},
                         ensure_ascii=False, separators=(",", ":"))
        f.write(("," if i else "") + rec)
        size += len(rec.encode()) + 1
        i += 1
    f.write("]}")
PY

"$out/serve_file" "$work/reply.json" "$work/port" &
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
host="http://127.0.0.1:$(cat "$work/port")"

export HOME="$work" KEL_CONFIG_DIR="$work/cfg" NO_COLOR=1
# Runs a command under /usr/bin/time; prints "name cpu-seconds peak-KiB".
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "bench: $name failed: $(tail -2 "$work/err")" >&2; exit 1; }
  awk -v n="$name" '{ printf "%s %.2f %d\n", n, $1 + $2, $3 }' "$work/time"
}
kelbar=("$build/kelbar" --host "$host" --token bench)
measure "task-list" "${kelbar[@]}" task list M1
measure "task-list-json" "${kelbar[@]}" task list M1 --json
measure "jq" jq . "$work/reply.json"
echo "reply-bytes $(stat -c %s "$work/reply.json")"
