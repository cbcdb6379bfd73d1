// The module, task and download groups: the specialty databases the account
// may use, the AI tasks of a module with their XML documents, and documents
// of the download centre.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/catalogue.h"
#include "client/download.h"
#include "cmd/engine/default_name.h"
#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/stdout_download.h"
#include "cmd/module_render.h"
#include "json/json_text.h"
#include "util/fs.h"

namespace kelbar::cmd::modules {
namespace {

using catalogue::FirstText;
using row::Arg;
using row::JsonFlag;
using row::Row;

// The name of a module kind ("类型" column).
std::string KindName(long long kind) {
  switch (kind) {
    case 0:
      return "外科手术式";
    case 1:
      return "综合治疗型";
    case 2:
      return "混合型";
    default:
      return "未知(" + std::to_string(kind) + ")";
  }
}

struct JsonOptions {
  bool json = false;
};

void RunQuery(Context& ctx, const JsonOptions& o, const std::string& title) {
  ctx.RequireAuth();
  auto page = WithProgress(ctx, "正在查询专病库...",
                           [&] { return client::QueryModuleByTitle(ctx.client(), title, 1, 10); });
  if (!page) FailLine(ctx, "查询失败:", page.error().message);
  if (page->records.empty()) return EmptyNote(ctx, "未找到匹配的专病库");
  if (o.json) return PrintValue(ctx, client::ModuleRecordsToJson(page->records));
  std::vector<std::vector<std::string>> rows;
  for (const auto& m : page->records) {
    rows.push_back({m.id, m.moduleTitle, KindName(m.moduleType), m.moduleCode});
  }
  catalogue::TitledTable(ctx, catalogue::Counted("找到 ", rows.size(), " 个匹配的专病库:"),
                         {"moduleId", "专病库名称", "类型", "代码"}, rows);
}

void RunList(Context& ctx, const JsonOptions& o, const std::string& keyword) {
  ctx.RequireAuth();
  auto list = WithProgress(ctx, "正在获取专病库列表...",
                           [&] { return client::GetUserModules(ctx.client(), keyword); });
  if (!list) FailLine(ctx, "获取失败:", list.error().message);
  if (list->empty()) return EmptyNote(ctx, "未找到可访问的专病库");
  if (o.json) return PrintValue(ctx, client::ModuleRecordsToJson(*list));
  std::vector<std::vector<std::string>> rows;
  for (const auto& m : *list) rows.push_back({m.id, m.moduleTitle, m.moduleCode});
  catalogue::TitledTable(ctx, catalogue::Counted("找到 ", rows.size(), " 个专病库:"),
                         {"moduleId", "专病库名称", "代码"}, rows);
}

void AddModuleCommands(cli::Command& g, Context& ctx) {
  auto q = std::make_shared<JsonOptions>();
  auto& query = g.Add("query <title>", "根据名称查询专病库");
  query.args = cli::ExactArgs(1);
  query.Flags().Bool(&q->json, "json", "", false, "以JSON格式输出");
  query.run = [&ctx, q](cli::Command&, const std::vector<std::string>& a) {
    RunQuery(ctx, *q, a[0]);
  };

  auto l = std::make_shared<JsonOptions>();
  auto& list = g.Add("list [keyword]", "列出当前账号可访问的专病库/队列");
  list.args = cli::MaximumNArgs(1);
  list.Flags().Bool(&l->json, "json", "", false, "以JSON格式输出");
  list.run = [&ctx, l](cli::Command&, const std::vector<std::string>& a) {
    RunList(ctx, *l, a.empty() ? std::string() : a[0]);
  };
}

// Task lists can be long: the rows are walked one at a time.
void RenderTasks(Context& ctx, const ListData& data, const row::Inputs&) {
  RequireList(data);
  if (data.empty()) return EmptyNote(ctx, "该模块下暂无 AITask");
  const std::vector<std::string> headers = {"TaskID", "标题", "患者索引", "状态", "文档进度"};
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
  catalogue::TitledTable(ctx, catalogue::Counted("AITask 列表 (", rows.size(), " 个):"), headers,
                         rows);
}

struct OutputOptions {
  std::string output;
};

// Saves to dest and reports the absolute path.
void Saved(Context& ctx, const std::string& line, const std::string& dest) {
  SuccessLine(ctx, line + ShownPath(dest));
}

void RunDownloadXml(Context& ctx, const OutputOptions& o, const std::string& moduleId,
                    const std::string& taskId) {
  ctx.RequireAuth();
  std::string dest = o.output.empty() ? CheckedDefaultName(ctx, "./" + taskId + ".xml") : o.output;
  auto got = WithProgress(ctx, "正在下载 XML...", [&]() -> Result<std::int64_t> {
    if (!ToStdout(dest)) return client::DownloadPyBridgeXml(ctx.client(), moduleId, taskId, dest);
    auto path = client::FormatPath("/api/v1/webconsole/project/pybridge/download/%s/%s",
                                   {moduleId, taskId});
    if (!path) return std::unexpected(path.error());
    return FetchToStdout(ctx, *path);
  });
  if (!got) FailLine(ctx, "下载失败:", got.error().message);
  Saved(ctx, "XML 已保存到: ", dest);
}

// The part of a download-centre path after its last "/".
std::string LastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void RunDownloadDoc(Context& ctx, const OutputOptions& o, const std::string& filePath) {
  ctx.RequireAuth();
  std::string dest = o.output;
  if (dest.empty()) {
    // A path ending in "/", "." or ".." names no file to write here.
    std::string name = LastElement(filePath);
    if (name.empty() || name == "." || name == "..") {
      ErrorLine(ctx, "无法从文件路径得到文件名，请用 -o/--output 指定输出文件: " + filePath);
    }
    dest = "./" + name;
  }
  auto got = WithProgress(ctx, "正在下载文档...", [&] { return DownloadTo(ctx, filePath, dest); });
  if (!got) FailLine(ctx, "下载失败:", got.error().message);
  Saved(ctx, "文档已保存到: ", dest);
}

void AddDownloadXml(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<OutputOptions>();
  auto& c = g.Add("download-xml <moduleId> <taskId>", "下载 AITask XML");
  c.args = cli::ExactArgs(2);
  c.Flags().String(&o->output, "output", "o", "", "输出文件路径");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& a) {
    RunDownloadXml(ctx, *o, a[0], a[1]);
  };
}

void AddDownloadDoc(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<OutputOptions>();
  auto& c = g.Add("doc <filePath>", "从 downloadcenter 下载原始文档");
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->output, "output", "o", "", "输出文件路径");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& a) {
    RunDownloadDoc(ctx, *o, a[0]);
  };
}

std::vector<Row> TaskRows() {
  return {Row("list <moduleId>", "获取模块的 AITask 列表")
              .Args(cli::ExactArgs(1))
              .Flags({JsonFlag()})
              .Get("/api/v1/webconsole/project/pybridge/tasks/%s", {Arg(1)})
              .Progress("正在获取 AITask 列表...")
              .FailPrefix("获取失败:")
              .RenderList(RenderTasks)};
}

}  // namespace
}  // namespace kelbar::cmd::modules

namespace kelbar::cmd::row {

const Table& ModuleTable() {
  static const Table table{"module", "专病库模块查询相关命令",  {}, "",
                           {},       modules::AddModuleCommands};
  return table;
}

const Table& TaskTable() {
  static const Table table{"task", "AITask 相关命令",   {"tasks"},
                           "",     modules::TaskRows(), modules::AddDownloadXml};
  return table;
}

const Table& DownloadTable() {
  static const Table table{"download", "下载中心相关命令", {}, "", {}, modules::AddDownloadDoc};
  return table;
}

}  // namespace kelbar::cmd::row
