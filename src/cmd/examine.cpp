// The examine group: read-only queries of a patient's examinations and
// laboratory tests, declared as rows, plus the spreadsheet export.
#include <memory>
#include <string>
#include <vector>

#include "cmd/engine/output.h"
#include "cmd/engine/records_list.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "json/json_text.h"
#include "ui/ui.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::examine {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Row;

// Declares the group as data: each row ties a command line to a GET under this base path, and the
// two %s of most paths are filled from positional arguments or flags. Three rows name a renderer;
// those renderers differ in title, unit, columns and empty note, and share RenderList, which
// builds the heading and passes the list on to records::RenderTitledList. A last pass gives a
// failure prefix to the rows that set none. ExamineTable publishes the builder function in a
// static table.
constexpr const char* kBase = "/api/v1/webconsole/examination";

using records::Column;

// A titled table of the list elements, or the empty note when data is not a
// non-empty list. Rows keep the server's order.
void RenderList(Context& ctx, const Json& data, std::string_view title, std::string_view unit,
                const std::vector<Column>& columns, std::string_view emptyNote) {
  // A copy is needed because title is only a view and the heading grows by appending.
  std::string heading(title);
  // The %d stays unfilled here: "检查类型" with "个" becomes "检查类型 (%d 个):", the form RenderTitledList
  // takes its heading in.
  heading.append(" (%d ").append(unit).append("):");
  records::RenderTitledList(ctx, data, heading, columns, emptyNote);
}

// In each column pair the first text is the header people see and the second the member name in
// the reply, so a renamed server field needs a change in the second only.
void RenderTypes(Context& ctx, const Json& data, const row::Inputs&) {
  RenderList(ctx, data, "检查类型", "个",
             {{"代码", "examineTypeCode"}, {"名称", "examineTypeName"}, {"大类", "mainType"}},
             "未找到检查类型");
}

void RenderItems(Context& ctx, const Json& data, const row::Inputs&) {
  RenderList(ctx, data, "检查项目", "个",
             {{"项目名称", "itemTitle"}, {"单位", "unit"}, {"参考范围", "referenceRange"}},
             "未找到项目定义");
}

void RenderRecords(Context& ctx, const Json& data, const row::Inputs&) {
  RenderList(ctx, data, "检查记录", "条",
             {{"ExamineID", "examineId"}, {"检查名称", "examineName"}, {"日期", "examineDate"}},
             "未找到检查记录");
}

// The base has no slash at its end, so rest must begin with one.
std::string ApiPath(const char* rest) { return std::string(kBase) + rest; }

std::vector<Row> BuildExamineRows() {
  // Module first, then patient: the sources fill the %s in order, so "list 12 7" asks for
  // /patient/12/7. Swapping them would still compile and address the wrong record.
  const std::vector<row::Source> mp = {Arg(1), Arg(2)};
  std::vector<Row> rows;
  rows.push_back(Row("types", "查询检查检验类型字典")
                     .Flags({row::Str("main", "m", "按大类过滤"), JsonFlag()})
                     .Get(ApiPath("/list/examine_types"))
                     .Query("mainType", FlagValue("main"))
                     .Progress("正在查询检查类型...")
                     .OneTable()
                     .Render(RenderTypes));
  // -t means --type here; the global -t (--token) keeps its meaning elsewhere.
  rows.push_back(Row("items", "查询特定检查类型下的项目定义")
                     .Flags({row::Str("type", "t", "检查类型编码 (必填)"), JsonFlag()})
                     .Check({"type"}, "必须提供 -t/--type <examineTypeCode>")
                     .Get(ApiPath("/get/pub/examine/items"))
                     .Query("examineTypeCode", FlagValue("type"))
                     .Progress("正在查询项目定义...")
                     .OneTable()
                     .Render(RenderItems));
  // No renderer is set, so this row relies on the engine's own way of printing a reply.
  rows.push_back(Row("days <moduleId> <patientIndex>", "查询患者产生检查记录的所有日期")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/examine_days/%s/%s"), mp)
                     .Progress("正在查询检查日期..."));
  rows.push_back(Row("list <moduleId> <patientIndex>", "获取患者所有的检查报告列表")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/patient/%s/%s"), mp)
                     .Progress("正在查询检查列表...")
                     .OneTable()
                     .Render(RenderRecords));
  // Here --type only narrows the result, so unlike in items no Check demands it; it is sent as
  // examineType, not examineTypeCode.
  rows.push_back(Row("last <moduleId> <patientIndex>", "查询患者各检查项目的最新一次记录")
                     .Args(cli::ExactArgs(2))
                     .Flags({row::Str("type", "t", "检查类型过滤"), JsonFlag()})
                     .Get(ApiPath("/last_examines/%s/%s"), mp)
                     .Query("examineType", FlagValue("type"))
                     .Progress("正在查询最新检验..."));
  // The report is addressed module first, then the report id.
  rows.push_back(Row("detail <examineId>", "查询单份检验报告的指标明细值")
                     .Args(cli::ExactArgs(1))
                     .Flags({row::Str("module", "m", "专病库ID (必填)"), JsonFlag()})
                     .Check({"module"}, "请指定 -m/--module <moduleId>")
                     .Get(ApiPath("/examination/%s/%s"), {FlagValue("module"), Arg(1)})
                     .Progress("正在查询检验明细..."));
  // Sets its own failure prefix, which the loop at the end leaves alone.
  rows.push_back(Row("compare <moduleId> <patientIndex>", "患者全检验指标跨时间对比矩阵")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/compare_examine/%s/%s"), mp)
                     .Progress("正在比对检验结果...")
                     .FailPrefix("比对失败:"));
  // The result is a file, so there is neither a JsonFlag nor a renderer; the %s of the success
  // text stands for the place it was saved.
  rows.push_back(
      Row("export <moduleId> <patientIndex>", "导出患者检验全指标到 Excel")
          .Args(cli::ExactArgs(2))
          .Get(ApiPath("/patient/export/excel/%s/%s"), mp)
          .ExcelExport("正在导出检验指标...", "./examine_", 2, "检验指标已成功导出至: %s"));
  // By reference, since the rows must be changed in place and not in a copy.
  for (auto& r : rows) {
    if (r.failPrefix.empty()) r.failPrefix = "查询失败:";
  }
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::examine

namespace kelbar::cmd::row {
const Table& ExamineTable() {
  // Built on the first call and shared by all later ones, so the returned reference stays valid.
  // It holds the function that builds the rows, not the rows.
  static const Table table{.use = "examine",
                           .shortDesc = "检查检验相关命令（只读与对比导出）",
                           .aliases = {"exam"},
                           .rows = examine::BuildExamineRows};
  return table;
}
}  // namespace kelbar::cmd::row
