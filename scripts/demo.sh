#!/usr/bin/env bash
# The main job in one command: set-up and build, then a guided tour of kelbar
# against kelbar-sandbox, a local platform with synthetic patients. Every
# file the tour writes (downloads, manifest, ledger, settings) lands in one
# fresh directory, printed at the end; nothing is written to your own home.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

scripts/setup.sh
# Only the two programs the tour runs, with the build's progress on the
# terminal (the test binary is not needed here).
scripts/build.sh kelbar kelbar-sandbox >&2

WORK=${KELBAR_DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kelbar-demo.XXXXXX")}
mkdir -p "$WORK/home"
SANDBOX_PID=""

stop_sandbox() {
  if [ -n "$SANDBOX_PID" ] && kill -0 "$SANDBOX_PID" 2>/dev/null; then
    kill "$SANDBOX_PID"
    wait "$SANDBOX_PID" 2>/dev/null || true
  fi
  SANDBOX_PID=""
}
trap stop_sandbox EXIT
trap 'exit 130' INT TERM

bold=$'\033[1m' cyan=$'\033[36m' reset=$'\033[0m'
if [ -n "${NO_COLOR:-}" ] || [ ! -t 1 ]; then bold="" cyan="" reset=""; fi

# kelbar with the tour's own home and settings.
kelbar() { HOME="$WORK/home" KEL_CONFIG_DIR="$WORK/home/.kelbar" "$ROOT/build/kelbar" "$@"; }

step() {
  local title=$1
  shift
  printf '\n%s== %s ==%s\n%s$ kelbar %s%s\n' "$cyan" "$title" "$reset" "$bold" "$*" "$reset"
  kelbar "$@"
}

# Start the sandbox on a free loopback port and wait for its startup line.
"$ROOT/build/kelbar-sandbox" --listen 127.0.0.1:0 --state "$WORK/sandbox-state.json" \
  >"$WORK/sandbox.out" 2>"$WORK/sandbox.log" &
SANDBOX_PID=$!
URL=""
for _ in $(seq 1 100); do
  URL=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$WORK/sandbox.out" 2>/dev/null || true)
  [ -n "$URL" ] && break
  kill -0 "$SANDBOX_PID" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$URL" ]; then
  echo "demo: kelbar-sandbox did not start; see $WORK/sandbox.log" >&2
  exit 1
fi
cat "$WORK/sandbox.out"

step "登录 (API Key)" --host "$URL" user login --key kb-sandbox-demo-key
step "登录状态" user status

step "按姓名检索患者" patient find lung-ca -n 赵华
PATIENT=$(kelbar patient find lung-ca -n 赵华 --json | awk -F'"' '/"patientIndex"/ {print $4; exit}')

step "患者360视图 (Markdown)" patient view360 "$PATIENT" lung-ca -f markdown
step "检查检验列表" examine list lung-ca "$PATIENT"

# One DICOM instance: the first study, its first series, the first instance.
STUDY=$(kelbar patient pacs "$PATIENT" lung-ca | awk -F'"' '/"studyInstanceUid"/ {print $4; exit}')
SERIES_JSON=$(kelbar patient series "$PATIENT" lung-ca -s "$STUDY")
SERIES=$(awk -F'"' '/"seriesInstanceUid"/ {print $4; exit}' <<<"$SERIES_JSON")
SOP=$(awk -F'"' '/"sopInstanceUids"/ {getline; print $2; exit}' <<<"$SERIES_JSON")
step "下载一个DICOM实例" patient download-dicom "$STUDY" "$SERIES" "$SOP" -o "$WORK/dicom/$SOP.dcm"
step "下载患者全部影像 (PACS + WSI)" patient download-all "$PATIENT" lung-ca -o "$WORK/downloads"

# A small directory tree: one directory per patient, sorted by material.
SRC="$WORK/import-src"
make_patient() {
  local dir="$SRC/$1"
  mkdir -p "$dir/DICOM_CT" "$dir/病理切片" "$dir/文档" "$dir/notes"
  printf '{"patientsName": "%s", "patientsID": "%s"}\n' "$2" "$3" >"$dir/_patient.json"
  for i in 1 2 3; do printf 'DICM' >"$dir/DICOM_CT/IM$i.dcm"; done
  printf 'slide' >"$dir/病理切片/S1.svs"
  printf '入院记录' >"$dir/文档/admission.txt"
  printf 'todo' >"$dir/notes/readme.txt"
}
make_patient p001 孙明远 ZY88880001
make_patient p002 周雨桐 ZY88880002
make_patient p003 钱思远 ZY88880003

step "扫描目录生成导入清单" import scan "$SRC" -m lung-ca -o "$WORK/manifest.json"
step "执行导入 (建档)" import apply "$WORK/manifest.json"
step "再次执行: 已建档的患者被跳过" import apply "$WORK/manifest.json"
step "台账状态" import status "$WORK/manifest.json"

# --- catalogue: modules, BigQuery, queues ---
step "按名称查询专病库" module query 专病库
step "原始 API 请求, 分页合并后用 jq 过滤" api pub/module/query --paginate -F size=2 --jq '.[] | .id + " " + .moduleTitle'
step "BigQuery 自定义查询 (女性患者, 按年龄降序)" bigquery query lung-ca -e 性别:女 --order=-年龄 -s 5
step "科研队列患者" queue patients 11

# --- clinical records: events, SOPs ---
step "不良事件列表" event list lung-ca "$PATIENT"
step "随访SOP列表" sop list lung-ca
SOP_ID=$(kelbar sop list lung-ca --json 2>/dev/null | awk -F'"' '/"uuid"/ {print $4; exit}')
step "随访SOP详情与正文" sop get lung-ca "$SOP_ID"

# --- annotation: collections and jobs ---
step "金标准集合" gtdb collections lung-ca
step "金标准全景概览" gtdb overview -m lung-ca
JOB=$(kelbar annotate mine lung-ca --status dispatched | awk -F'"' '/"id"/ {print $4; exit}')
step "我的标注任务: 提交审核" annotate submit "$JOB" lung-ca
step "审核通过: 任务完成" annotate complete "$JOB" lung-ca

# --- imaging datasets ---
step "影像数据集清单" imaging dataset-list -m lung-ca
step "数据集病例" imaging cases DS001 --page-size 2
CASE=$(kelbar imaging cases DS001 | awk -F'"' '/"caseCode"/ {print $4; exit}')
STUDY_CODE=$(kelbar imaging studies DS001 --case-code "$CASE" | awk -F'"' '/"studyCode"/ {print $4; exit}')
SERIES_CODE=$(kelbar imaging series DS001 --study-code "$STUDY_CODE" | awk -F'"' '/"seriesCode"/ {print $4; exit}')
step "序列下的实例" imaging instances DS001 --series-code "$SERIES_CODE" --page-size 2
INSTANCE=$(kelbar imaging instances DS001 --series-code "$SERIES_CODE" | awk -F'"' '/"instanceCode"/ {print $4; exit}')
step "下载数据集中的一个DICOM实例" imaging dicom DS001 "$INSTANCE" -o "$WORK/dataset/$INSTANCE.dcm"
step "并行下载整个数据集并校验每个DICOM实例" imaging dataset-download DS001 -o "$WORK/dataset-all" \
  --concurrency 8 --verify --retries 2
step "断点续传: 已完整的文件不再下载" imaging dataset-download DS001 -o "$WORK/dataset-all" \
  --concurrency 8 --verify --resume

# --- AI laboratory ---
step "课题下的实验" experiment by-project PRJ-001
step "开始训练" experiment train-start EXP-003 --instance dh-gpu-01
step "跟踪训练直到结束" experiment train-status EXP-003 --watch --interval 1
printf '{"age": 63, "sex": 1, "smoking": true}\n' >"$WORK/features.json"
step "基于特征数据的预测" infer predict lung-risk --instance dh-gpu-01 -f "$WORK/features.json"

stop_sandbox

printf '\n%s== 文件位置 ==%s\n' "$cyan" "$reset"
cat <<EOT
  演示目录:       $WORK
  单个DICOM:      $WORK/dicom/$SOP.dcm
  批量下载:       $WORK/downloads (pacs/ 与 wsi/)
  导入源目录:     $SRC
  导入清单:       $WORK/manifest.json
  导入台账:       $WORK/home/.kelbar/ledger/
  kelbar 配置:    $WORK/home/.kelbar/config.json
  sandbox 日志:   $WORK/sandbox.log
  sandbox 状态:   $WORK/sandbox-state.json (新建的患者)
kelbar-sandbox 已停止。删除演示目录即可清理: rm -rf "$WORK"
EOT
