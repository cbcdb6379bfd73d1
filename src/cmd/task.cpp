// The task group: the AI tasks of a module, listed, and their XML documents.
#include <memory>
#include <string>
#include <vector>

#include "client/catalogue.h"
#include "client/download.h"
#include "cmd/engine/default_name.h"
#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/stdout_download.h"
#include "cmd/engine/table_writer.h"
#include "cmd/module_render.h"
#include "json/json_text.h"

namespace kelbar::cmd::tasks {
namespace {

using catalogue::FirstText;
using row::Arg;
using row::JsonFlag;
using row::Row;

// Task lists can be long: the rows are walked one at a time.
void RenderTasks(Context& ctx, const ListData& data, const row::Inputs&) {
  RequireList(data);
  const std::vector<std::string> headers = {"TaskID", "标题", "患者索引", "状态", "文档进度"};
  if (data.empty()) return PrintEmptyTable(ctx, "该模块下暂无 AITask", headers);
  ui::TableRows rows(headers.size(), ctx.style);
  data.ForEach([&rows](const Json& t) {
    std::vector<std::string> cells;  // given up to the table, not copied
    cells.push_back(FirstText(t, {"id", "taskId"}));
    cells.push_back(jsonfmt::MemberText(t, "title"));
    cells.push_back(jsonfmt::MemberText(t, "patientIndex"));
    cells.push_back(jsonfmt::MemberText(t, "status"));
    cells.push_back(jsonfmt::MemberText(t, "completeDocuments") + "/" +
                    jsonfmt::MemberText(t, "totalDocuments"));
    rows.Add(std::move(cells));
  });
  PrintTable(ctx, catalogue::Counted("AITask 列表 (", rows.size(), " 个):"), headers, rows);
}

struct OutputOptions {
  std::string output;
};

// Picks the destination first, then streams to stdout or downloads to a file under one progress
// note, so both ways share the failure line.
void RunDownloadXml(Context& ctx, const OutputOptions& o, const std::string& moduleId,
                    const std::string& taskId) {
  ctx.RequireAuth();
  // Without -o, task T1 is saved as "./T1.xml", once CheckedDefaultName has passed that name.
  std::string dest = o.output.empty() ? CheckedDefaultName(ctx, "./" + taskId + ".xml") : o.output;
  // The return type is spelled out because the branches return different types, which a lambda
  // could not deduce.
  auto got = WithProgress(ctx, "正在下载 XML...", [&]() -> Result<std::int64_t> {
    if (!ToStdout(dest)) return client::DownloadPyBridgeXml(ctx.client(), moduleId, taskId, dest);
    auto path = client::FormatPath("/api/v1/webconsole/project/pybridge/download/%s/%s",
                                   {moduleId, taskId});
    // A refused path value comes back as the result's error and so ends in the same failure line
    // as a failed download.
    if (!path) return std::unexpected(path.error());
    return FetchToStdout(ctx, *path);
  });
  // Nothing below looks at got again: the saved line relies on FailLine ending the command.
  if (!got) FailLine(ctx, "下载失败:", got.error().message);
  SavedLine(ctx, "XML 已保存到: ", dest);
}

// The flag is bound to a field of o and read only when the command runs, after this function has
// returned. The copy of the shared pointer in the handler keeps that field alive; ctx is held by
// reference and has to outlive the command.
void AddDownloadXml(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<OutputOptions>();
  auto& c = g.Add("download-xml <moduleId> <taskId>", "下载 AITask XML");
  // This rule is what makes a[0] and a[1] valid in the handler.
  c.args = cli::ExactArgs(2);
  c.Flags().String(&o->output, "output", "o", "", "输出文件路径");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& a) {
    RunDownloadXml(ctx, *o, a[0], a[1]);
  };
}

std::vector<Row> TaskRows() {
  return {Row("list <moduleId>", "获取模块的 AITask 列表")
              .Args(cli::ExactArgs(1))
              .Flags({JsonFlag()})
              .Get("/api/v1/webconsole/project/pybridge/tasks/%s", {Arg(1)})
              .Progress("正在获取 AITask 列表...")
              .FailPrefix("获取失败:")
              .Decodes(DataShape::ObjectList)
              .OneTable()
              .RenderList(RenderTasks)};
}

}  // namespace
}  // namespace kelbar::cmd::tasks

namespace kelbar::cmd::row {

// The list command is a plain row, while download-xml comes in through extra because it saves a
// file or writes to stdout instead of printing a reply.
const Table& TaskTable() {
  static const Table table{.use = "task",
                           .shortDesc = "AITask 相关命令",
                           .aliases = {"tasks"},
                           .rows = tasks::TaskRows,
                           .extra = tasks::AddDownloadXml};
  return table;
}

}  // namespace kelbar::cmd::row
