// The queue group: research queues (cohorts drawn from one module, grouped
// by tag), their tags and patients, enrolling a patient and the Excel export
// of a queue's patients. Every command is one request: all rows.
#include <ostream>
#include <string>
#include <vector>

#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/table_writer.h"
#include "cmd/module_render.h"
#include "json/json_text.h"

namespace kelbar::cmd::queue {
namespace {

using jsonfmt::MemberText;
using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Member;
using row::Row;
using row::Send;

std::string ApiPath(const char* rest) {
  return std::string("/api/v1/webconsole/scientificResearchQueue") + rest;
}

void RenderQueues(Context& ctx, const ListData& data, const row::Inputs&) {
  const std::vector<std::string> headers = {"QueueID", "队列名称", "代码", "分组标签"};
  if (!data.is_array() || data.empty()) {
    return PrintEmptyTable(ctx, "当前账号没有可访问的队列", headers);
  }
  ui::TableRows rows(headers.size(), ctx.style);
  data.ForEach([&rows](const Json& q) {
    rows.Add({MemberText(q, "id"), MemberText(q, "modulename"), MemberText(q, "modulecode"),
              MemberText(q, "groupName")});
  });
  PrintTable(ctx, catalogue::Counted("科研队列 (", rows.size(), " 个):"), headers, rows);
}

void RenderTags(Context& ctx, const Json& data, const row::Inputs&) {
  if (!data.is_array() || data.empty()) return EmptyNote(ctx, "该队列没有分组标签");
  SectionTitle(ctx, "分组标签:", false);
  // A tag is a bare value rather than an object with members, so it is printed whole as a bullet
  // instead of going through MemberText and a table.
  for (const auto& tag : data) ctx.io.out << "  • " << jsonfmt::ValueText(tag) << "\n";
}

// A page whose records hold the patients, or the bare list.
void RenderPatients(Context& ctx, const Json& data, const row::Inputs&) {
  const Json* list = &data;
  if (data.is_object() && data.contains("records")) list = &data["records"];
  const std::vector<std::string> headers = {"patientIndex", "姓名", "病案号", "分组标签", "状态"};
  if (!list->is_array() || list->empty()) return PrintEmptyTable(ctx, "未找到队列患者", headers);
  std::vector<std::vector<std::string>> rows;
  for (const auto& p : *list) {
    rows.push_back({MemberText(p, "patientIndex"), MemberText(p, "patientName"),
                    MemberText(p, "patientID"), MemberText(p, "tagName"), MemberText(p, "status")});
  }
  PrintTable(ctx, catalogue::Counted("队列患者 (", rows.size(), " 人):"), headers, rows);
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  rows.push_back(Row("list", "列出当前账号可访问的科研队列")
                     .Flags({row::Str("module", "m", "按专病库过滤"), JsonFlag()})
                     .Get(ApiPath("/queues"))
                     .Query("moduleId", FlagValue("module"))
                     .Progress("正在查询队列...")
                     .FailPrefix("查询失败:")
                     .OneTable()
                     .RenderList(RenderQueues));
  rows.push_back(Row("tags <queueId>", "查询队列的分组标签")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/tags/%s"), {Arg(1)})
                     .Progress("正在查询分组标签...")
                     .FailPrefix("查询失败:")
                     .Render(RenderTags));
  rows.push_back(Row("patients <queueId>", "分页查询队列成员患者")
                     .Args(cli::ExactArgs(1))
                     .Flags({row::Str("name", "n", "按患者姓名过滤"),
                             row::Str("status", "s", "按状态过滤"), JsonFlag()})
                     .Post(ApiPath("/patient/all/%s"), {Arg(1)})
                     .Body(row::Form({Member{"patientName", FlagValue("name"), Send::Always},
                                      Member{"status", FlagValue("status"), Send::Always}}))
                     .Progress("正在查询队列患者...")
                     .FailPrefix("查询失败:")
                     .OneTable()
                     .Render(RenderPatients));
  // -t is the tag here (the command's own letter wins); the global -t
  // (--token) keeps its meaning everywhere else.
  rows.push_back(
      Row("add <queueId>", "将患者加入指定队列")
          .Args(cli::ExactArgs(1))
          .Flags({row::Str("module", "m", "专病库ID (必填)"),
                  row::Str("patient-index", "i", "患者索引 (必填)"),
                  row::Str("tag", "t", "分组标签 (可选)"), JsonFlag()})
          .Check({"module", "patient-index"}, "必须提供 -m <moduleId> 与 -i <patientIndex>")
          .Post(ApiPath("/patient/add/%s/%s"), {FlagValue("module"), Arg(1)})
          .Body(row::Form({Member{"patientIndex", FlagValue("patient-index"), Send::Always},
                           Member{"tagName", FlagValue("tag"), Send::Always}}))
          .Progress("正在添加患者入组...")
          .FailPrefix("入组失败:")
          .SuccessOutput("患者成功加入科研队列"));
  rows.push_back(
      Row("export <queueId>", "导出队列患者名单到 Excel")
          .Args(cli::ExactArgs(1))
          .Get(ApiPath("/export/patients/%s"), {Arg(1)})
          .ExcelExport("正在导出队列患者...", "./queue_export_", 1, "队列数据已成功导出至: %s"));
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::queue

namespace kelbar::cmd::row {
const Table& QueueTable() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid. rows holds the function, not its result.
  static const Table table{.use = "queue", .shortDesc = "科研队列相关命令", .rows = queue::Rows};
  return table;
}
}  // namespace kelbar::cmd::row
