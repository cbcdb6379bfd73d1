// The follow group: a patient's follow-up records (list, new task, saving
// a record's form) and the module's export, declared as rows. The
// follow-up windows and SOPs are the sop group's business.
#include <string>
#include <vector>

#include "cmd/engine/records_list.h"
#include "cmd/engine/registry.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::follow {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Row;
using row::Send;

constexpr const char* kBase = "/api/v1/webconsole/follow";

std::string ApiPath(const char* rest) { return std::string(kBase) + rest; }

void RenderFollows(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(ctx, data, "随访记录 (%d 条):",
                            {{"FollowID", "followId"},
                             {"标题", "title"},
                             {"随访时间", "followDate"},
                             {"状态", "followStatus"}},
                            "未找到随访记录");
}

// The file's value, whatever its kind, re-encoded compactly.
row::BodySpec RecordFile() {
  row::BodySpec b = row::FileBody(row::FileShape::Any, false);
  b.fileRequired = true;
  b.fileError = "";
  return b;
}

std::vector<Row> BuildFollowRows() {
  const std::vector<row::Source> two = {Arg(1), Arg(2)};
  std::vector<Row> rows;
  rows.push_back(Row("list <moduleId> <patientIndex>", "查询患者的随访记录列表")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Post(ApiPath("/patient/follows/%s/%s"), two)
                     .Progress("正在查询随访记录...")
                     .FailPrefix("查询失败:")
                     .OneTable()
                     .Render(RenderFollows));
  // -t means --title here; the global -t (--token) keeps its meaning elsewhere.
  rows.push_back(
      Row("create <moduleId> <patientIndex>", "为患者新建随访任务")
          .Args(cli::ExactArgs(2))
          .Flags({JsonFlag(), row::Str("title", "t", "随访标题"),
                  row::Str("date", "d", "随访日期 (YYYY-MM-DD)"), row::Str("type", "", "随访类型")})
          .Post(ApiPath("/add/solution/%s/%s"), two)
          .Body(row::Form({{"followDate", FlagValue("date"), Send::Always},
                           {"followType", FlagValue("type"), Send::Always},
                           {"title", FlagValue("title"), Send::Always}}))
          .Progress("正在创建随访...")
          .FailPrefix("创建失败:")
          .SuccessOutput("随访任务创建成功"));
  rows.push_back(Row("save <moduleId> <patientIndex>", "保存/更新随访记录表单数据 (-f <jsonFile>)")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag(), row::Str("file", "f", "随访数据 JSON 文件路径")})
                     .Post(ApiPath("/save/solution/%s/%s"), two)
                     .Body(RecordFile())
                     .Progress("正在保存随访记录...")
                     .FailPrefix("保存失败:")
                     .SuccessOutput("随访记录保存成功"));
  rows.push_back(
      Row("export <moduleId>", "导出专病库随访记录到 Excel")
          .Args(cli::ExactArgs(1))
          .Get(ApiPath("/export/follows/%s"), {Arg(1)})
          .ExcelExport("正在导出随访记录...", "./follow_export_", 1, "随访数据已成功导出至: %s"));
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::follow

namespace kelbar::cmd::row {
const Table& FollowTable() {
  static const Table table{
      .use = "follow", .shortDesc = "患者随访记录与计划管理", .rows = follow::BuildFollowRows};
  return table;
}
}  // namespace kelbar::cmd::row
