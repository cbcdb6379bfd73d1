// The cda group: the clinical-document classification dictionary (printed
// from the typed operations, so a reply that is not a list of objects is a
// failure) and the server-side classification tasks, declared as rows.
#include "client/cda.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmd/engine/records_list.h"
#include "cmd/engine/registry.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::cda {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Row;
using row::Send;

// Prefix of the paths in the rows below. The dictionary commands do not use it; they go through
// the typed client calls.
constexpr const char* kBase = "/api/v1/webconsole/cda";

// rest begins with its own slash, so "/task/list" becomes "/api/v1/webconsole/cda/task/list". Any
// %s in it is kept here and filled in later from the row's sources.
std::string ApiPath(const char* rest) { return std::string(kBase) + rest; }

// Each pair is a table heading and the member of the task object shown under it. The %d in the
// title is the place for the number of tasks.
void RenderTasks(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(
      ctx, data, "CDA 任务 (%d 个):",
      {{"TaskID", "id"}, {"状态", "status"}, {"运行模式", "runMode"}, {"创建时间", "createTime"}},
      "暂无 CDA 任务");
}

// Prints the mode as the user typed it and ignores the reply, so the line confirms the request and
// does not read back what the server stored. Arguments are counted from 1 here, so Arg(3) is
// <runMode>.
void RenderRunMode(Context& ctx, const Json&, const row::Inputs& in) {
  SuccessLine(ctx, "CDA 任务运行模式已更新为: " + in.Arg(3));
}

// A task command that posts nothing and prints its green line.
Row TaskAction(const char* use, const char* shortDesc, std::string path, const char* progress,
               const char* failPrefix, const char* line) {
  // The two arguments fill the path's two %s in order, module first and task second. A path passed
  // in needs exactly these two places, and the use text must name the arguments in the same order.
  Row r(use, shortDesc);
  r.Args(cli::ExactArgs(2))
      .Post(std::move(path), {Arg(1), Arg(2)})
      .Progress(progress)
      .FailPrefix(failPrefix)
      .SuccessOutput(line);
  return r;
}

// Only describes the commands: building the rows sends nothing. Each Row holds its request,
// progress text, failure prefix and output, and the request is made when the command runs.
std::vector<Row> BuildCdaRows() {
  // Shared by the rows whose path takes a module and a task: for "task M T" the path "/task/%s/%s"
  // ends in "/task/M/T".
  const std::vector<row::Source> two = {Arg(1), Arg(2)};
  std::vector<Row> rows;
  // The two filters go into the query string under the names of their flags. This is the one row
  // here whose reply is drawn as a table, by RenderTasks.
  rows.push_back(Row("tasks", "查询 CDA 分类任务列表")
                     .Flags({row::Str("module", "m", "按专病库过滤"),
                             row::Str("status", "s", "按状态过滤"), JsonFlag()})
                     .Get(ApiPath("/task/list"))
                     .Query("module", FlagValue("module"))
                     .Query("status", FlagValue("status"))
                     .Progress("正在查询 CDA 任务...")
                     .FailPrefix("查询失败:")
                     .OneTable()
                     .Render(RenderTasks));
  // Neither this row nor task-documents sets a renderer, so how the reply is shown is left to the
  // row engine.
  rows.push_back(Row("task <moduleId> <taskId>", "查询单份 CDA 任务详情")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/task/%s/%s"), two)
                     .Progress("正在查询任务详情...")
                     .FailPrefix("查询失败:"));
  rows.push_back(Row("task-documents <moduleId> <taskId>", "查询 CDA 任务包含的文档列表")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/task/documents/%s/%s"), two)
                     .Progress("正在查询任务文档...")
                     .FailPrefix("查询失败:"));
  // The --session flag travels as sessionId, so the flag name and the form name differ and must
  // not be swapped. Both fields are marked Send::Always, unlike the plain filters of the tasks
  // row.
  rows.push_back(Row("start <moduleId> <taskId>", "启动 CDA 任务分类识别")
                     .Args(cli::ExactArgs(2))
                     .Flags({row::Str("session", "", "会话ID"), row::Str("prompt", "", "提示词")})
                     .Post(ApiPath("/task/start/%s/%s"), two)
                     .Body(row::Form({{"prompt", FlagValue("prompt"), Send::Always},
                                      {"sessionId", FlagValue("session"), Send::Always}}))
                     .Progress("正在启动 CDA 任务...")
                     .FailPrefix("启动失败:")
                     .SuccessOutput("CDA 分类识别任务启动成功"));
  // Commit posts to /result/, while the other task actions have paths under /task/. The path is
  // thus not derived from the command's name.
  rows.push_back(TaskAction("commit <moduleId> <taskId>", "提交并确认 CDA 分类结果入库",
                            ApiPath("/result/%s/%s"), "正在提交分类结果入库...",
                            "入库失败:", "CDA 分类结果成功提交入库"));
  // Cancel and delete share the shape of commit and differ only in path and texts, so a change to
  // TaskAction reaches all three.
  rows.push_back(TaskAction("cancel <moduleId> <taskId>", "取消正在运行的 CDA 任务",
                            ApiPath("/task/cancel/%s/%s"), "正在取消任务...",
                            "取消失败:", "CDA 任务已成功取消"));
  rows.push_back(TaskAction("delete <moduleId> <taskId>", "删除 CDA 任务",
                            ApiPath("/task/delete/%s/%s"), "正在删除任务...",
                            "删除失败:", "CDA 任务已删除"));
  // The mode is passed on as given: the server decides which modes exist.
  rows.push_back(
      Row("runmode <moduleId> <taskId> <runMode>", "设置任务运行模式 (manual|parsing|auto)")
          .Args(cli::ExactArgs(3))
          .Post(ApiPath("/task/runmode/%s/%s"), two)
          .Body(row::Form({{"runMode", Arg(3), Send::Always}}))
          .Progress("正在修改运行模式...")
          .FailPrefix("修改失败:")
          .Render(RenderRunMode));
  return rows;
}

// The decoded dictionary list: JSON (null for an absent list), the empty
// note, or the heading and the table.
void PrintDictionary(Context& ctx, const Json& list, bool json, const std::string& heading,
                     const std::vector<records::Column>& columns, std::string_view emptyNote) {
  // JSON is handled first and returns, so neither the heading nor the empty note can end up in
  // output meant for a program.
  if (json) {
    PrintValue(ctx, list);
    return;
  }
  records::RenderTitledList(ctx, list, heading, columns, emptyNote);
}

// Each dictionary command makes its own instance, so the --json flag of one does not touch the
// other.
struct DictOptions {
  bool json = false;
};

// Login is required before the progress text appears and before any request is made.
void RunCategories(Context& ctx) {
  ctx.RequireAuth();
  auto list = WithProgress(ctx, "正在查询文档大类...",
                           [&] { return client::GetCdaCategories(ctx.client()); });
  // *list is read right after this, so FailLine must not return.
  if (!list) FailLine(ctx, "查询失败:", list.error().message);
  PrintDictionary(ctx, *list, ctx.output.Json(), "文档大类 (%d 个):",
                  {{"大类代码 (categoryCode)", "categoryCode"}, {"大类名称", "categoryName"}},
                  "暂无文档大类");
}

// Works like RunCategories, but the category code goes both into the request and into the heading,
// so the user sees which category the types belong to.
void RunTypes(Context& ctx, const std::string& code) {
  ctx.RequireAuth();
  auto list = WithProgress(ctx, "正在查询文档类型...",
                           [&] { return client::GetCdaTypes(ctx.client(), code); });
  if (!list) FailLine(ctx, "查询失败:", list.error().message);
  PrintDictionary(
      ctx, *list, ctx.output.Json(), "大类 [" + code + "] 下的文档类型 (%d 个):",
      {{"文档类型代码 (documentCode)", "documentCode"}, {"文档类型名称", "documentName"}},
      "该大类下暂无文档类型");
}

// Adds the two commands that are not declared as rows. ctx is captured by reference and has to
// outlive both of them.
void AddDictionaryCommands(cli::Command& g, Context& ctx) {
  // Held by the run callback as well, since the flag keeps a raw pointer to json that is written
  // after this function has returned.
  auto cats = std::make_shared<DictOptions>();
  auto& c = g.Add("categories", "查询临床文档大类列表");
  c.oneTable = true;
  c.Flags().Bool(&cats->json, "json", "", false, "以JSON格式输出");
  c.run = [&ctx, cats](cli::Command&, const std::vector<std::string>&) { RunCategories(ctx); };
  auto types = std::make_shared<DictOptions>();
  auto& t = g.Add("types <categoryCode>", "查询大类下的文档子类型");
  t.oneTable = true;
  // Guarantees the args[0] read in the callback. Arguments count from 0 there, unlike Arg(1) in
  // the rows.
  t.args = cli::ExactArgs(1);
  t.Flags().Bool(&types->json, "json", "", false, "以JSON格式输出");
  t.run = [&ctx, types](cli::Command&, const std::vector<std::string>& args) {
    RunTypes(ctx, args[0]);
  };
}

}  // namespace
}  // namespace kelbar::cmd::cda

namespace kelbar::cmd::row {
const Table& CdaTable() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. It stores the function that builds the rows, not the rows themselves, and extra adds
  // the dictionary commands to the same group.
  static const Table table{
      .use = "cda",
      .shortDesc = "临床文档 (CDA) 分类字典与任务管理",
      .rows = cda::BuildCdaRows,
      .extra = [](cli::Command& g, Context& ctx) { cda::AddDictionaryCommands(g, ctx); }};
  return table;
}
}  // namespace kelbar::cmd::row
