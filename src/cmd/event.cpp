// The event group: adverse events (AE/SAE) of a module's patients, and the
// death and important-event records, declared as rows.
#include <string>
#include <vector>

#include "cmd/engine/records_list.h"
#include "cmd/engine/registry.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::event {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Row;

constexpr const char* kEvents = "/api/v1/webconsole/events/badEvent";
constexpr const char* kDeath = "/api/v1/webconsole/death";

std::string EventPath(const char* rest) { return std::string(kEvents) + rest; }
std::string DeathPath(const char* rest) { return std::string(kDeath) + rest; }

void RenderAdverseEvents(Context& ctx, const ListData& data, const row::Inputs&) {
  records::RenderTitledList(ctx, data, "不良事件 (%d 条):",
                            {{"UUID", "uuid"},
                             {"事件名称", "eventName"},
                             {"CTCAE分级", "ctcaeGrade"},
                             {"发生日期", "eventDate"},
                             {"转归", "eventOutcome"}},
                            "该患者暂无不良事件");
}

// The file's object is the event; patientIndex always comes from the
// command line. A file holding anything but an object (null and lists
// included) is refused with the reading error before any request.
row::BodySpec EventFile() {
  row::BodySpec b = row::FileBody(row::FileShape::Object, false);
  b.fileRequired = true;
  b.fileError = "";
  b.overrides = {{"patientIndex", Arg(2), row::Send::Always}};
  return b;
}

std::vector<Row> BuildEventRows() {
  const std::vector<row::Source> two = {Arg(1), Arg(2)};
  std::vector<Row> rows;
  rows.push_back(Row("names", "查询不良事件名称字典")
                     .Flags({JsonFlag()})
                     .Get(DeathPath("/event/names"))
                     .Progress("正在查询事件字典..."));
  rows.push_back(Row("types", "查询死亡与重要事件类型字典")
                     .Flags({JsonFlag()})
                     .Get(DeathPath("/event/types"))
                     .Progress("正在查询事件类型..."));
  rows.push_back(Row("list <moduleId> <patientIndex>", "查询患者的不良事件列表")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(EventPath("/patient/%s/%s"), two)
                     .Progress("正在查询不良事件...")
                     .OneTable()
                     .RenderList(RenderAdverseEvents));
  rows.push_back(Row("module <moduleId>", "查询专病库全库的不良事件列表")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(EventPath("/module/%s"), {Arg(1)})
                     .Progress("正在查询专病库不良事件..."));
  rows.push_back(Row("count <moduleId>", "统计专病库不良事件数量")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(EventPath("/count/%s"), {Arg(1)})
                     .Progress("正在统计不良事件...")
                     .FailPrefix("统计失败:"));
  rows.push_back(Row("add <moduleId> <patientIndex>", "新增患者不良事件 (-f <jsonFile>)")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag(), row::Str("file", "f", "事件数据 JSON 文件")})
                     .Post(EventPath("/save/%s"), {Arg(1)})
                     .Body(EventFile())
                     .Progress("正在录入不良事件...")
                     .FailPrefix("录入失败:")
                     .SuccessOutput("不良事件录入成功"));
  // No confirmation: the platform's own console deletes on one click too.
  rows.push_back(Row("delete <moduleId> <eventId>", "删除指定不良事件")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Delete(EventPath("/delete/%s/%s"), two)
                     .Progress("正在删除不良事件...")
                     .FailPrefix("删除失败:")
                     .SuccessOutput("不良事件已成功删除"));
  rows.push_back(Row("death <patientIndex>", "查询患者死亡事件记录")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag(), row::Str("module", "m", "专病库ID")})
                     .Check({"module"}, "请指定 -m/--module <moduleId>")
                     .Get(DeathPath("/query/patient/%s/%s"), {FlagValue("module"), Arg(1)})
                     .Progress("正在查询死亡事件..."));
  for (auto& r : rows) {
    if (r.failPrefix.empty()) r.failPrefix = "查询失败:";
  }
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::event

namespace kelbar::cmd::row {
const Table& EventTable() {
  static const Table table{.use = "event",
                           .shortDesc = "不良事件 (AE/SAE) 与临床事件管理",
                           .rows = event::BuildEventRows};
  return table;
}
}  // namespace kelbar::cmd::row
