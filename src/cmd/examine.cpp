// The examine group: read-only queries of a patient's examinations and
// laboratory tests, declared as thin rows, plus the spreadsheet export.
#include <format>
#include <memory>
#include <string>
#include <vector>

#include "client/download.h"
#include "cmd/output.h"
#include "cmd/root.h"
#include "cmd/thin.h"
#include "json/json_text.h"
#include "ui/ui.h"

namespace kelbar::cmd {
namespace {

using thin::Arg;
using thin::FlagValue;
using thin::JsonFlag;
using thin::Row;

constexpr const char* kBase = "/api/v1/webconsole/examination";

struct Column {
  const char* header;
  const char* member;
};

// A titled table of the list elements, or the empty note when data is not a
// non-empty list. Rows keep the server's order.
void RenderList(Context& ctx, const Json& data, std::string_view titleFmt,
                const std::vector<Column>& columns, std::string_view emptyNote) {
  if (!data.is_array() || data.empty()) {
    EmptyNote(ctx, emptyNote);
    return;
  }
  std::vector<std::string> headers;
  for (const auto& c : columns) headers.push_back(c.header);
  std::vector<std::vector<std::string>> rows;
  for (const auto& item : data) {
    std::vector<std::string> cells;
    for (const auto& c : columns) cells.push_back(jsonfmt::MemberText(item, c.member));
    rows.push_back(std::move(cells));
  }
  size_t count = data.size();
  SectionTitle(ctx, std::vformat(titleFmt, std::make_format_args(count)));
  ctx.io.out << ui::FormatTable(headers, rows) << "\n";
}

void RenderTypes(Context& ctx, const Json& data) {
  RenderList(ctx, data, "检查类型 ({} 个):",
             {{"代码", "examineTypeCode"}, {"名称", "examineTypeName"}, {"大类", "mainType"}},
             "未找到检查类型");
}

void RenderItems(Context& ctx, const Json& data) {
  RenderList(ctx, data, "检查项目 ({} 个):",
             {{"项目名称", "itemTitle"}, {"单位", "unit"}, {"参考范围", "referenceRange"}},
             "未找到项目定义");
}

void RenderRecords(Context& ctx, const Json& data) {
  RenderList(ctx, data, "检查记录 ({} 条):",
             {{"ExamineID", "examineId"}, {"检查名称", "examineName"}, {"日期", "examineDate"}},
             "未找到检查记录");
}

std::string P(const char* rest) { return std::string(kBase) + rest; }

std::vector<Row> BuildExamineRows() {
  std::vector<Row> rows;
  Row types{.use = "types", .shortDesc = "查询检查检验类型字典"};
  types.flags = {thin::Str("main", "m", "按大类过滤"), JsonFlag()};
  types.path = P("/list/examine_types");
  types.query = {{"mainType", FlagValue("main")}};
  types.progress = "正在查询检查类型...";
  types.render = RenderTypes;
  rows.push_back(types);

  Row items{.use = "items", .shortDesc = "查询特定检查类型下的项目定义"};
  // -t means --type here; the global -t (--token) stays on every other command.
  items.flags = {thin::Str("type", "t", "检查类型编码 (必填)"), JsonFlag()};
  items.checks = {{{"type"}, "必须提供 -t/--type <examineTypeCode>"}};
  items.path = P("/get/pub/examine/items");
  items.query = {{"examineTypeCode", FlagValue("type")}};
  items.progress = "正在查询项目定义...";
  items.render = RenderItems;
  rows.push_back(items);

  Row days{.use = "days <moduleId> <patientIndex>", .shortDesc = "查询患者产生检查记录的所有日期"};
  days.args = cli::ExactArgs(2);
  days.flags = {JsonFlag()};
  days.path = P("/examine_days/%s/%s");
  days.pathArgs = {Arg(1), Arg(2)};
  days.progress = "正在查询检查日期...";
  rows.push_back(days);

  Row list{.use = "list <moduleId> <patientIndex>", .shortDesc = "获取患者所有的检查报告列表"};
  list.args = cli::ExactArgs(2);
  list.flags = {JsonFlag()};
  list.path = P("/patient/%s/%s");
  list.pathArgs = {Arg(1), Arg(2)};
  list.progress = "正在查询检查列表...";
  list.render = RenderRecords;
  rows.push_back(list);

  Row last{.use = "last <moduleId> <patientIndex>",
           .shortDesc = "查询患者各检查项目的最新一次记录"};
  last.args = cli::ExactArgs(2);
  last.flags = {thin::Str("type", "t", "检查类型过滤"), JsonFlag()};
  last.path = P("/last_examines/%s/%s");
  last.pathArgs = {Arg(1), Arg(2)};
  last.query = {{"examineType", FlagValue("type")}};
  last.progress = "正在查询最新检验...";
  rows.push_back(last);

  Row detail{.use = "detail <examineId>", .shortDesc = "查询单份检验报告的指标明细值"};
  detail.args = cli::ExactArgs(1);
  detail.flags = {thin::Str("module", "m", "专病库ID (必填)"), JsonFlag()};
  detail.checks = {{{"module"}, "请指定 -m/--module <moduleId>"}};
  detail.path = P("/examination/%s/%s");
  detail.pathArgs = {FlagValue("module"), Arg(1)};
  detail.progress = "正在查询检验明细...";
  rows.push_back(detail);

  Row compare{.use = "compare <moduleId> <patientIndex>",
              .shortDesc = "患者全检验指标跨时间对比矩阵"};
  compare.args = cli::ExactArgs(2);
  compare.flags = {JsonFlag()};
  compare.path = P("/compare_examine/%s/%s");
  compare.pathArgs = {Arg(1), Arg(2)};
  compare.progress = "正在比对检验结果...";
  compare.failPrefix = "比对失败:";
  rows.push_back(compare);

  for (auto& r : rows) {
    if (r.failPrefix.empty()) r.failPrefix = "查询失败:";
  }
  return rows;
}

struct ExportOptions {
  std::string output;
};

void RunExport(Context& ctx, const ExportOptions& opts, const std::vector<std::string>& args) {
  ctx.RequireAuth();
  auto path = client::FormatPath(P("/patient/export/excel/%s/%s"), {args[0], args[1]});
  if (!path) ErrorLine(ctx, path.error().message);
  std::string out = opts.output.empty() ? "./examine_" + args[1] + ".xlsx" : opts.output;
  auto done = WithProgress(ctx, "正在导出检验指标...",
                           [&] { return client::DownloadBinary(ctx.client(), *path, {}, out); });
  if (!done) FailLine(ctx, "导出失败:", done.error().message);
  SuccessLine(ctx, "检验指标已成功导出至: " + out);
}

}  // namespace

namespace thin {
const Table& ExamineTable() {
  static const Table table{"examine", BuildExamineRows()};
  return table;
}
}  // namespace thin

void RegisterExamineCmd(cli::Command& root, Context& ctx) {
  auto& g = root.Add("examine", "检查检验相关命令（只读与对比导出）");
  g.aliases = {"exam"};
  thin::RegisterRows(g, ctx, thin::ExamineTable().rows);

  auto opts = std::make_shared<ExportOptions>();
  auto& exp = g.Add("export <moduleId> <patientIndex>", "导出患者检验全指标到 Excel");
  exp.args = cli::ExactArgs(2);
  exp.Flags().String(&opts->output, "output", "o", "", "输出文件路径 (.xlsx)");
  exp.run = [&ctx, opts](cli::Command&, const std::vector<std::string>& args) {
    RunExport(ctx, *opts, args);
  };
}

}  // namespace kelbar::cmd
