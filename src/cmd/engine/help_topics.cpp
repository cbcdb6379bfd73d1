/*
 * Holds the fixed Chinese help texts that belong to no single command and packs them as help
 * topics. Two topics are long literals printed as written; the other two are laid out by
 * EntriesText from tables of name and meaning. Those tables are reached through accessor
 * functions, because the manual page code reads the same entries. A change to a table therefore
 * shows in both the terminal help and the root manual page.
 */
#include "cmd/engine/help_topics.h"

namespace kelbar::cmd {

namespace {

// "  NAME" and its meaning indented below it, one entry after another.
std::string EntriesText(const std::string& head, const TopicEntries& entries) {
  // The head closes its own line and each entry opens with a line feed, so one blank line parts
  // the head from the first entry and each entry from the next. With no entries the result is just
  // the head line.
  std::string out = head + "\n";
  // Names and meanings go in unchanged and unwrapped: the entry "0" becomes a blank line, "  0",
  // then its meaning after six spaces. A line feed inside a meaning would start its next line at
  // column zero.
  for (const auto& [name, meaning] : entries) out += "\n  " + name + "\n      " + meaning + "\n";
  return out;
}

// A raw literal: \t, \r and \n in the CSV and TSV paragraph reach the reader as a backslash and a
// letter, and line breaks and indentation print as they stand here. The text must not contain a
// closing parenthesis directly followed by a double quote, which would end the literal.
constexpr const char* kOutputText = R"(kelbar 的输出

默认的输出是给人看的：标题、对齐的表格、树和 ✓ 开头的成功行，中文按显示宽度
对齐。进度提示 ("正在…") 与错误行写到标准错误，结果写到标准输出，所以把结果
重定向到文件或管道时不会混入提示。NO_COLOR 非空或 TERM=dumb 时不输出颜色。

--json 打印回复的 data，缩进两格，对象成员按名称排序；没有 data 时打印 null。
脚本应使用 --json 或 --jq，而不是解析表格。

--jq EXPR 用 jq 程序过滤 JSON 输出 (隐含 --json)：只有过滤结果写到标准输出，
每个结果一行。不输出 JSON 的命令 (如 user status、Markdown 视图) 拒绝 --jq。

  # 列出专病库的编号
  kelbar module list --jq '.[].id'
  # 患者 360 视图保存为 Markdown
  kelbar patient view360 P1 lung-ca -f markdown -o p1.md

--csv 与 --tsv 把只输出一张表格的命令的表格写成 CSV (RFC 4180：含逗号、引号、
CR 或 LF 的字段加引号，引号加倍，CRLF 换行) 或 TSV (制表符分隔，单元格中的制表符、
CR、LF 与反斜杠写作 \t、\r、\n 与 \\)：先是表头行，然后每行一条，单元格完整，
没有标题、颜色、填充与截断；空表格只有表头行。--bom 在前面加 UTF-8 字节顺序标记。
不是单张表格的命令在任何请求之前拒绝它们，与 --json 或 --jq 同用也被拒绝。

分页的列表命令还接受 --all (逐页读取直到列表结束，作为一个列表输出) 与 --limit N
(最多输出 N 条；N 小于每页条数时每页只取 N 条)。重复的页、达不到的 total 与超过
上限的读取都以失败结束并给出已读的数量。标准错误是终端且回复显示还有更多记录时，
输出之后有一行提示 "显示 20 / 137 条，用 --all 获取全部"；输出到管道时没有。

  # 检查列表写成 CSV
  kelbar examine list lung-ca P1 --csv > exams.csv
  # 集合的全部条目
  kelbar gtdb item-list C1 lung-ca --all --jq '.[].id'

下载命令用 -o FILE 写文件 (先写临时文件，完整后改名)；-o - 把内容写到标准输出，
在终端上拒绝输出二进制内容。kelbar api 把回复原样写到管道或文件。
)";

// The order of the five kind rows carries meaning, since the paragraph below the tree tells the
// reader that the first match in that order wins. Moving a row would change what the help
// promises, for example for "dicom_images", which matches both the dicom and the image row.
constexpr const char* kImportText = R"(批量导入的目录结构

import scan 读取这样的目录树：根目录下每个一级目录是一位患者，目录名是患者的
默认姓名；患者目录下的子目录按名称分类，其中的普通文件是要导入的材料。

  患者根目录/
    张三/
      _patient.json       可选：{"patientsName": "张三", "patientsID": "MR001",
                          "patientsCertificate": "..."}，非空的字符串成员覆盖默认值
      文档/               documents       (名称含 doc 或 文档)
      CT影像/             dicomStudies    (名称含 dicom、pacs 或 影像)
      病理切片/           pathologies     (名称含 pathology、wsi 或 病理)
      视频/               videos          (名称含 video 或 视频)
      图片/               images          (名称含 image 或 图片)

分类不区分大小写，按上面的顺序取第一个匹配的种类 (如 "dicom_images" 归入
dicomStudies，因为 dicom 在 image 之前)。不匹配任何种类的子目录记入清单的
unsupported，不导入。不读取的内容：根目录下的普通文件和名称以 "." 开头的目录；
患者目录中除 _patient.json 以外的普通文件；材料目录中名称以 "." 开头的文件，以及
其中更深的子目录 (不进入)。符号链接从不跟随：材料目录中的链接作为文件列出，指向
目录的链接不会被进入。

然后：
  import scan DIR -m MODULE -o manifest.json   写出清单；检查并可编辑后再继续
  import apply manifest.json                   为每位患者建档，结果记入台账
  import status manifest.json                  台账中成功、失败与未完成的数量
  import verify manifest.json                  只把记录为成功的患者算作已建档
  import watch manifest.json [--commit]        跟踪任务直至终态，可顺带提交入库
  import compact manifest.json                 压缩台账，只保留终态记录

台账 (~/.kelbar/ledger/KEY.jsonl) 让重复执行 import apply 跳过已建档的患者；
同一台账同一时间只允许一个 import apply 或 import compact。
)";

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The same holds for the two accessors below.
const TopicEntries& EnvironmentEntries() {
  // A vector of pairs keeps the order written here, which is the order of display; nothing sorts
  // entries or drops duplicates. Variables with one meaning share an entry, as http_proxy and
  // HTTP_PROXY do.
  static const TopicEntries entries = {
      {"KEL_CONFIG_DIR", "配置目录，代替 ~/.kelbar (其中的 config.json 保存设置)。"},
      {"KEL_API_KEY", "配置文件中没有 API Key 时使用的 API Key。"},
      {"KEL_PROFILE",
       "本次运行使用的 profile (另一个平台的服务器与凭据)，与全局选项 --profile NAME "
       "相同，选项优先；两者都没有时用 kelbar config use 选定的默认 profile。名称为 1–64 "
       "个字符 (a-z 0-9 . _ -)；default 指 config.json。"},
      {"KELBAR_DEBUG",
       "非空且不是 \"0\" 或 \"false\" 时与 --debug 相同：在标准错误上跟踪每个 HTTP "
       "请求，凭据已遮盖。"},
      {"HOME", "主目录：配置目录 ~/.kelbar 与导入台账 ~/.kelbar/ledger 都在其下。"},
      {"NO_COLOR", "非空时不输出颜色。"},
      {"TERM", "为 \"dumb\" 时不输出颜色。"},
      {"http_proxy, HTTP_PROXY", "--proxy 与配置文件都没有给出代理时使用的 HTTP 代理。"},
      {"KEL_PRIVATE_HOST",
       "内网服务器地址 (默认 192.168.1.100)：没有设置其他代理时，访问它总是经过本地代理 "
       "http://127.0.0.1:7897。"},
      {"XDG_CACHE_HOME",
       "补全缓存的位置：为绝对路径时在 $XDG_CACHE_HOME/kelbar/ 下，否则在 ~/.cache/kelbar/ 下。"},
      {"TMPDIR",
       "目标目录不能新建文件时，下载先写到这里的暂存文件 (默认 /tmp)，完整后再写入目标。"},
  };
  return entries;
}

const TopicEntries& FileEntries() {
  // The paths are display text: "~", NAME and PROFILE are shown literally and never expanded here.
  static const TopicEntries entries = {
      {"~/.kelbar/config.json",
       "设置：服务器地址、会话 Token、API Key 与代理，只有文件所有者可读写。设置了 "
       "KEL_CONFIG_DIR 时为 $KEL_CONFIG_DIR/config.json。"},
      {"~/.kelbar/ledger/",
       "导入台账：每个导入的目录树与模块一个文件，记录已建档的患者，重复导入时跳过它们。"
       "总在主目录下，与 KEL_CONFIG_DIR 无关。"},
      {"~/.kelbar/profiles/NAME.json",
       "profile NAME 的设置，与 config.json 同样的形式与权限；由 --profile NAME (或 "
       "KEL_PROFILE) 的 user login、user login-password 或 config set 创建，"
       "config remove NAME --yes 删除。与 config.json 同在配置目录中。"},
      {"~/.kelbar/default-profile",
       "kelbar config use NAME 选定的默认 profile 的名称；config use default 删除它。"},
      {"~/.kelbar/ledger/NAME/", "profile NAME 的导入台账，与其他平台的台账分开。"},
      {"~/.cache/kelbar/PROFILE/",
       "补全缓存 (每个 profile 一个目录，默认 profile 为 "
       "default)：补全提供的专病库、数据集、课题与实验编号，只有所有者可读写；超过 5 分钟后"
       "由一次最长 300 毫秒的请求刷新，未登录时从不请求。删除该目录即可清空 (rm -rf "
       "~/.cache/kelbar)。"},
  };
  return entries;
}

const TopicEntries& ExitStatusEntries() {
  // Statuses are strings so that they fit the same entry layout as variables and paths. The signal
  // ones follow the shell convention of 128 plus the signal number: SIGINT is 2, giving 130, and
  // SIGTERM is 15, giving 143.
  static const TopicEntries entries = {
      {"0", "所要求的全部完成。"},
      {"1", "失败 (包括命令行用法错误)：原因在标准错误上的一行中。"},
      {"130", "被 Ctrl-C (SIGINT) 中断：传输与轮询立即停止，不留下不完整的文件。"},
      {"143", "被 SIGTERM 终止：同上。"},
  };
  return entries;
}

std::vector<cli::HelpTopic> HelpTopics() {
  // Each call builds the topics afresh. EntriesText already ends with a line feed, so the extra
  // "\n" between the two tables leaves one blank line before the files heading. A topic's name
  // also becomes part of its manual page's file name, such as kelbar-output.7, so it has to suit a
  // path.
  return {
      {"environment", "kelbar 读取的环境变量",
       EntriesText("kelbar 读取的环境变量", EnvironmentEntries()) + "\n" +
           EntriesText("文件", FileEntries())},
      {"exit-codes", "退出状态及其含义",
       EntriesText("退出状态", ExitStatusEntries()) +
           "\n退出状态 0 表示所要求的都已完成：列表是完整的，每个文件都已下载。\n"},
      {"output", "表格、--json、--jq 与文件输出", kOutputText},
      {"import", "import scan 读取的目录结构，以及之后的步骤", kImportText},
  };
}

}  // namespace kelbar::cmd
