// The follow group: a patient's follow-up records (list, new task, saving
// a record's form) and the module's export, declared as thin rows. The
// follow-up windows and SOPs are the sop group's business.
#include <string>
#include <vector>

#include "cmd/records_list.h"
#include "cmd/tables.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::follow {
namespace {

using thin::Arg;
using thin::FlagValue;
using thin::JsonFlag;
using thin::Row;
using thin::Send;

constexpr const char* kBase = "/api/v1/webconsole/follow";

std::string P(const char* rest) { return std::string(kBase) + rest; }

void RenderFollows(Context& ctx, const Json& data, const thin::Inputs&) {
  records::RenderTitledList(ctx, data, "随访记录 (%d 条):",
                            {{"FollowID", "followId"},
                             {"标题", "title"},
                             {"随访时间", "followDate"},
                             {"状态", "followStatus"}},
                            "未找到随访记录");
}

// The file's value, whatever its kind, re-encoded compactly.
thin::BodySpec RecordFile() {
  thin::BodySpec b = thin::FileBody(thin::FileShape::Any, false);
  b.fileRequired = true;
  b.fileError = "";
  return b;
}

std::vector<Row> BuildFollowRows() {
  const std::vector<thin::Source> two = {Arg(1), Arg(2)};
  std::vector<Row> rows;
  rows.push_back(Row("list <moduleId> <patientIndex>", "查询患者的随访记录列表")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Post(P("/patient/follows/%s/%s"), two)
                     .Progress("正在查询随访记录...")
                     .FailPrefix("查询失败:")
                     .Render(RenderFollows));
  // -t means --title here; the global -t (--token) keeps its meaning elsewhere.
  rows.push_back(Row("create <moduleId> <patientIndex>", "为患者新建随访任务")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag(), thin::Str("title", "t", "随访标题"),
                             thin::Str("date", "d", "随访日期 (YYYY-MM-DD)"),
                             thin::Str("type", "", "随访类型")})
                     .Post(P("/add/solution/%s/%s"), two)
                     .Body(thin::Form({{"followDate", FlagValue("date"), Send::Always},
                                       {"followType", FlagValue("type"), Send::Always},
                                       {"title", FlagValue("title"), Send::Always}}))
                     .Progress("正在创建随访...")
                     .FailPrefix("创建失败:")
                     .SuccessOutput("随访任务创建成功"));
  rows.push_back(Row("save <moduleId> <patientIndex>", "保存/更新随访记录表单数据 (-f <jsonFile>)")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag(), thin::Str("file", "f", "随访数据 JSON 文件路径")})
                     .Post(P("/save/solution/%s/%s"), two)
                     .Body(RecordFile())
                     .Progress("正在保存随访记录...")
                     .FailPrefix("保存失败:")
                     .SuccessOutput("随访记录保存成功"));
  rows.push_back(Row("export <moduleId>", "导出专病库随访记录到 Excel")
                     .Args(cli::ExactArgs(1))
                     .Flags({thin::Str("output", "o", "输出文件路径 (.xlsx)")})
                     .Get(P("/export/follows/%s"), {Arg(1)})
                     .Progress("正在导出随访记录...")
                     .FailPrefix("导出失败:")
                     .Download("output",
                               {thin::Literal("./follow_export_"), Arg(1), thin::Literal(".xlsx")},
                               "随访数据已成功导出至: %s"));
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::follow

namespace kelbar::cmd::thin {
const Table& FollowTable() {
  static const Table table{"follow", "患者随访记录与计划管理",  {},
                           "",       follow::BuildFollowRows(), nullptr};
  return table;
}
}  // namespace kelbar::cmd::thin
