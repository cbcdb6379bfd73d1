// The module group: the specialty databases the account may use, found by
// name or listed.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/catalogue.h"
#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/table_writer.h"
#include "cmd/module_render.h"
#include "json/json_text.h"

namespace kelbar::cmd::modules {
namespace {

using catalogue::FirstText;
using row::Arg;
using row::JsonFlag;
using row::Row;

// The name of a module kind ("类型" column).
std::string KindName(long long kind) {
  // A kind outside 0 to 2 keeps its number in the text, so 7 is shown as "未知(7)" and a new kind
  // still gets a readable row.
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

void RunQuery(Context& ctx, const std::string& title) {
  ctx.RequireAuth();
  // Only this one page is requested, so matches beyond it don't reach the output.
  auto page = WithProgress(ctx, "正在查询专病库...",
                           [&] { return client::QueryModuleByTitle(ctx.client(), title, 1, 10); });
  // The page is dereferenced right after this line without another check, so the code relies on
  // FailLine ending the run.
  if (!page) FailLine(ctx, "查询失败:", page.error().message);
  const std::vector<std::string> headers = {"moduleId", "专病库名称", "类型", "代码"};
  // The empty case comes before the JSON test, so PrintEmptyTable also answers a JSON run that
  // matched nothing.
  if (page->records.empty()) return PrintEmptyTable(ctx, "未找到匹配的专病库", headers);
  if (ctx.output.Json()) return PrintValue(ctx, client::ModuleRecordsToJson(page->records));
  std::vector<std::vector<std::string>> rows;
  for (const auto& m : page->records) {
    rows.push_back({m.id, m.moduleTitle, KindName(m.moduleType), m.moduleCode});
  }
  // The count is the number of rows on the fetched page, not a total over further pages.
  PrintTable(ctx, catalogue::Counted("找到 ", rows.size(), " 个匹配的专病库:"), headers, rows);
}

// Works like RunQuery, but an empty keyword is passed on as it is and the table has no kind
// column.
void RunList(Context& ctx, const std::string& keyword) {
  ctx.RequireAuth();
  auto list = WithProgress(ctx, "正在获取专病库列表...",
                           [&] { return client::GetUserModules(ctx.client(), keyword); });
  if (!list) FailLine(ctx, "获取失败:", list.error().message);
  const std::vector<std::string> headers = {"moduleId", "专病库名称", "代码"};
  if (list->empty()) return PrintEmptyTable(ctx, "未找到可访问的专病库", headers);
  if (ctx.output.Json()) return PrintValue(ctx, client::ModuleRecordsToJson(*list));
  std::vector<std::vector<std::string>> rows;
  for (const auto& m : *list) rows.push_back({m.id, m.moduleTitle, m.moduleCode});
  PrintTable(ctx, catalogue::Counted("找到 ", rows.size(), " 个专病库:"), headers, rows);
}

void AddModuleCommands(cli::Command& g, Context& ctx) {
  // The flag writes into this object after the function has returned; the copy of the pointer held
  // by the run callback keeps it alive until then.
  auto q = std::make_shared<JsonOptions>();
  auto& query = g.Add("query <title>", "根据名称查询专病库");
  query.oneTable = true;
  query.args = cli::ExactArgs(1);
  query.Flags().Bool(&q->json, "json", "", false, "以JSON格式输出");
  // Reading a[0] relies on ExactArgs(1) above. ctx is captured by reference, so it must outlive
  // the command tree.
  query.run = [&ctx, q](cli::Command&, const std::vector<std::string>& a) { RunQuery(ctx, a[0]); };

  auto l = std::make_shared<JsonOptions>();
  auto& list = g.Add("list [keyword]", "列出当前账号可访问的专病库/队列");
  list.oneTable = true;
  list.args = cli::MaximumNArgs(1);
  list.Flags().Bool(&l->json, "json", "", false, "以JSON格式输出");
  list.run = [&ctx, l](cli::Command&, const std::vector<std::string>& a) {
    // The keyword is optional: with no argument a[0] would be out of range, so an empty string
    // stands in for it.
    RunList(ctx, a.empty() ? std::string() : a[0]);
  };
}

}  // namespace
}  // namespace kelbar::cmd::modules

namespace kelbar::cmd::row {

// The table is a function-local static, built on the first call, so the returned reference stays
// valid for later callers.
const Table& ModuleTable() {
  static const Table table{
      .use = "module", .shortDesc = "专病库模块查询相关命令", .extra = modules::AddModuleCommands};
  return table;
}

}  // namespace kelbar::cmd::row
