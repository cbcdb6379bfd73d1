// The sop group: a module's follow-up windows and follow-up SOPs. Every
// command works through the typed SOP operations, so a reply of the wrong
// shape is a failure rather than a half-filled table.
#include "client/sop.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/engine/output.h"
#include "cmd/engine/paged_list.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/table_writer.h"
#include "cmd/sop/cmds.h"
#include "ui/ui.h"

namespace kelbar::cmd::sop {
namespace {

struct WindowsOptions {
  bool json = false;
};

void RunWindows(Context& ctx, const std::string& moduleId) {
  ctx.RequireAuth();
  auto windows = WithProgress(ctx, "正在查询随访窗期...",
                              [&] { return client::GetFollowWindows(ctx.client(), moduleId); });
  if (!windows) FailLine(ctx, "查询失败:", windows.error().message);
  if (ctx.output.Json()) {
    OrderedJson out = nullptr;
    if (*windows) {
      out = OrderedJson::array();
      for (const auto& w : **windows) out.push_back(client::ToJson(w));
    }
    PrintValue(ctx, out);
    return;
  }
  const std::vector<std::string> headers = {"序号", "窗期名称", "间隔代码", "有效天数", "窗期UUID"};
  if (!*windows || (*windows)->empty()) {
    return PrintEmptyTable(ctx, "当前专病库未配置随访窗期", headers);
  }
  TableCells rows;
  for (const auto& w : **windows) {
    rows.push_back({std::to_string(w.ShowOrder), w.WindowTitle, w.IntervalCode,
                    std::to_string(w.EffectiveTime) + "天", w.UUID});
  }
  PrintTable(ctx, "专病库随访窗期 (共 " + std::to_string(rows.size()) + " 个):", headers, rows);
}

struct ListOptions {
  std::string status;
  int page = 1;
  int size = 10;
  bool json = false;
  bool all = false;
  int limit = 0;
};

// --all and --limit: the pages from --page on through the one walk, as one
// page holding every record read (the total as the listing said it).
Result<client::SopPageResult> ReadSopPages(Context& ctx, const ListOptions& o,
                                           const std::string& moduleId) {
  std::vector<client::FollowSop> all;
  auto fetch = [&](int page, int size) -> Result<std::string> {
    auto got = client::GetModuleSops(ctx.client(), moduleId, o.status, page, size);
    if (!got) return std::unexpected(got.error());
    if (got->Records) all.insert(all.end(), got->Records->begin(), got->Records->end());
    OrderedJson data = client::ToJson(*got);
    if (data["records"].is_null()) data["records"] = OrderedJson::array();
    return data.dump();
  };
  auto read = ReadPages(fetch, o.size > 0 ? o.size : 10, o.page, o.limit);
  if (!read) return std::unexpected(read.error());
  if (o.limit > 0 && all.size() > static_cast<size_t>(o.limit)) all.resize(o.limit);
  client::SopPageResult whole;
  whole.Total = read->total.value_or(static_cast<long long>(all.size()));
  whole.Size = static_cast<std::int64_t>(all.size());
  whole.Current = 1;
  whole.Pages = 1;
  whole.Records = std::move(all);
  return whole;
}

std::string StatusText(const ui::Palette& c, const std::string& status) {
  static const std::map<std::string, std::pair<std::string ui::Palette::*, const char*>> shown = {
      {"DRAFT", {&ui::Palette::Yellow, "草稿"}},
      {"ENABLED", {&ui::Palette::Green, "启用中"}},
      {"DISABLED", {&ui::Palette::Gray, "已停用"}},
      {"PUBLISHED", {&ui::Palette::Cyan, "已发布"}},
  };
  auto it = shown.find(status);
  if (it == shown.end()) return status;
  return c.*(it->second.first) + it->second.second + c.Reset;
}

void RunList(Context& ctx, const ListOptions& o, const std::string& moduleId) {
  ctx.RequireAuth();
  if (o.limit < 0) ErrorLine(ctx, "--limit 不能为负数");
  const bool walk = o.all || o.limit > 0;
  // The windows only name the windows in the table; without them the raw
  // window ids are shown.
  Progress(ctx, "正在获取随访窗期映射...");
  std::map<std::string, std::string> titles;
  if (auto windows = client::GetFollowWindows(ctx.client(), moduleId); windows && *windows) {
    for (const auto& w : **windows) titles[w.UUID] = w.WindowTitle;
  }
  Progress(ctx, "正在查询随访 SOP 列表...");
  auto page = walk ? ReadSopPages(ctx, o, moduleId)
                   : client::GetModuleSops(ctx.client(), moduleId, o.status, o.page, o.size);
  ProgressDone(ctx);
  if (!page) FailLine(ctx, "查询失败:", page.error().message);
  const size_t shown = page->Records ? page->Records->size() : 0;
  if (ctx.output.Json()) {
    // The records of a walk are one list.
    OrderedJson out = client::ToJson(*page);
    PrintValue(ctx, walk ? OrderedJson(out["records"]) : out);
    return MoreRecordsHint(ctx, shown, page->Total);
  }
  const std::vector<std::string> headers = {"SOP UUID", "标题", "关联窗期", "状态", "创建时间"};
  if (!page->Records || page->Records->empty()) {
    return PrintEmptyTable(ctx, "当前专病库暂无随访 SOP", headers);
  }
  TableCells rows;
  for (const auto& s : *page->Records) {
    auto t = titles.find(s.WindowID);
    std::string window = t != titles.end() && !t->second.empty() ? t->second : s.WindowID;
    rows.push_back({s.UUID, s.Title, window, StatusText(ctx.style.colors, s.Status), s.CreateTime});
  }
  PrintTable(ctx,
             "随访 SOP 列表 (共 " + std::to_string(page->Total) + " 条, 第 " +
                 std::to_string(page->Current) + "/" + std::to_string(page->Pages) + " 页):",
             headers, rows);
  MoreRecordsHint(ctx, shown, page->Total);
}

// publish, unpublish and delete: one operation on one SOP, no confirmation.
struct StateCommand {
  const char* use;
  const char* shortDesc;
  const char* progress;
  Status (*op)(client::Client&, const std::string&, const std::string&);
  const char* failPrefix;
  const char* line;  // "%s": the uuid
  std::string ui::Palette::*color;
};

const std::vector<StateCommand>& StateCommands() {
  static const std::vector<StateCommand> commands = {
      {"publish <moduleId> <uuid>", "审核发布随访 SOP (停用状态 -> 启用生效)",
       "正在发布随访 SOP...", client::PublishSop, "发布失败:", "✓ 随访 SOP [%s] 已审核发布成功",
       &ui::Palette::Green},
      {"unpublish <moduleId> <uuid>", "下架/停用随访 SOP (启用状态 -> 停用)", "正在停用随访 SOP...",
       client::UnpublishSop, "停用失败:", "✓ 随访 SOP [%s] 已停用", &ui::Palette::Yellow},
      {"delete <moduleId> <uuid>", "删除指定的随访 SOP", "正在删除随访 SOP...", client::DeleteSop,
       "删除失败:", "✓ 随访 SOP [%s] 已成功删除", &ui::Palette::Green},
  };
  return commands;
}

void RunState(Context& ctx, const StateCommand& c, const std::vector<std::string>& args) {
  ctx.RequireAuth();
  auto done = WithProgress(ctx, c.progress, [&] { return c.op(ctx.client(), args[0], args[1]); });
  if (!done) FailLine(ctx, c.failPrefix, done.error().message);
  std::string line = c.line;
  line.replace(line.find("%s"), 2, args[1]);
  const ui::Palette& colors = ctx.style.colors;
  ctx.io.out << colors.*(c.color) << line << colors.Reset << "\n";
}

}  // namespace

void AddWindows(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<WindowsOptions>();
  auto& c = g.Add("windows <moduleId>", "查询专病库随访窗期/周期列表");
  c.oneTable = true;
  c.args = cli::ExactArgs(1);
  c.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunWindows(ctx, args[0]);
  };
}

void AddList(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<ListOptions>();
  auto& c = g.Add("list <moduleId>", "查询专病库随访 SOP 列表");
  c.oneTable = true;
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->status, "status", "", "", "过滤状态 (ENABLED|DRAFT|DISABLED)");
  c.Flags().Int(&o->page, "page", "", 1, "当前页码");
  c.Flags().Int(&o->size, "size", "", 10, "每页条数");
  c.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出");
  c.Flags().Bool(&o->all, "all", "", false, "读取全部页，作为一个列表输出");
  c.Flags().Int(&o->limit, "limit", "", 0,
                "最多输出 N 条 (跨页读取；N 小于每页条数时每页只取 N 条)");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunList(ctx, *o, args[0]);
  };
}

void AddStateCommands(cli::Command& g, Context& ctx) {
  for (const StateCommand& sc : StateCommands()) {
    auto& c = g.Add(sc.use, sc.shortDesc);
    c.args = cli::ExactArgs(2);
    c.run = [&ctx, &sc](cli::Command&, const std::vector<std::string>& args) {
      RunState(ctx, sc, args);
    };
  }
}

}  // namespace kelbar::cmd::sop

namespace kelbar::cmd::row {
// All of the group is written by hand: the commands use the typed SOP
// operations (strict decoding, form bodies, two requests).
const Table& SopTable() {
  static const Table table{
      .use = "sop",
      .shortDesc = "随访 SOP 知识库管理指令",
      .aliases = {"follow-sop"},
      .longDesc =
          "管理专病库与队列的随访 SOP 知识库，支持随访窗期查询、SOP "
          "列表、详情提取、正文编写、保存与发布",
      .extra = [](cli::Command& g, Context& ctx) {
        g.use = "sop [command]";  // the name stays "sop": only the usage line shows the rest
        sop::AddWindows(g, ctx);
        sop::AddList(g, ctx);
        sop::AddGet(g, ctx);
        sop::AddSave(g, ctx);
        sop::AddStateCommands(g, ctx);
      }};
  return table;
}
}  // namespace kelbar::cmd::row
