// import status, verify, watch and compact: the commands that read (or, for
// compact, rewrite) the ledger of a manifest.
#include <algorithm>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/output.h"
#include "cmd/import/cmds.h"
#include "importer/apply.h"
#include "json/json_text.h"
#include "ui/ui.h"

namespace kelbar::cmd {

namespace {

struct StatusOptions {
  bool json = false;
};

struct WatchOptions {
  bool untilTerminal = true;
  bool commit = false;
  int startTimeout = 120;
  int timeout = 3600;
  int interval = 10;
  bool json = false;
};

// One record as JSON, with data and error left out when empty, so a reader must not count on
// either key.
OrderedJson EntryJson(const importer::LedgerEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["ts"] = std::string(e.ts);
  j["key"] = std::string(e.key);
  j["state"] = std::string(e.state);
  if (!e.data.empty()) j["data"] = OrderedJson(e.DataJson());
  if (!e.error.empty()) j["error"] = std::string(e.error);
  return j;
}

// The indented form of {entries, fail, ledgerKey, ok, total, unknown},
// written entry by entry: a ledger of half a million keys would otherwise
// be held three times over (records, document, text).
void WriteStatusJson(std::ostream& out, const importer::Ledger& ledger,
                     const importer::LedgerStats& stats) {
  // Sorts pointers rather than entries, to leave the ledger untouched and copy no record; they
  // hold as long as the ledger is not changed.
  std::vector<const importer::LedgerEntry*> sorted;
  sorted.reserve(ledger.entries().size());
  for (const auto& e : ledger.entries()) sorted.push_back(&e);
  // By key, so the same ledger gives the same text each time, whatever order its entries are held
  // in.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->key < b->key; });
  out << "{\n  \"entries\": {";
  for (size_t i = 0; i < sorted.size(); ++i) {
    out << (i == 0 ? "\n    " : ",\n    ") << jsonfmt::QuoteString(sorted[i]->key) << ": ";
    // Nested two levels down: every line of the entry moves right by four.
    for (char c : jsonfmt::Indent(EntryJson(*sorted[i]))) {
      out << c;
      if (c == '\n') out << "    ";
    }
  }
  // Only a filled object closes on its own line; with no entries the output is a bare {}.
  if (!sorted.empty()) out << "\n  ";
  out << "},\n  \"fail\": " << stats.fail
      << ",\n  \"ledgerKey\": " << jsonfmt::QuoteString(ledger.key()) << ",\n  \"ok\": " << stats.ok
      << ",\n  \"total\": " << sorted.size() << ",\n  \"unknown\": " << stats.unknown << "\n}\n";
}

// Works without RequireAuth, as it sends no request. No refusal is passed, so a ledger that cannot
// be read counts as empty and shows a total of 0.
void RunStatus(const std::string& path, Context& ctx) {
  auto m = ReadManifestOrExit(ctx, path);
  auto ledger = OpenManifestLedger(ctx, m);
  auto stats = ledger.Stats();
  // A filter gets the whole document, so it is built in memory first; the plain JSON output goes
  // to the stream entry by entry.
  if (ctx.jq) {
    std::ostringstream text;
    WriteStatusJson(text, ledger, stats);
    return PrintFiltered(ctx, std::move(text).str());
  }
  if (ctx.output.Json()) return WriteStatusJson(ctx.io.out, ledger, stats);
  ctx.io.out << "台账状态 [" << ledger.key() << "]: 总计=" << ledger.entries().size()
             << ", 成功=" << stats.ok << ", 失败=" << stats.fail << ", 未完成=" << stats.unknown
             << "\n";
}

void RunVerify(const std::string& path, Context& ctx) {
  ctx.RequireAuth();
  auto m = ReadManifestOrExit(ctx, path);
  auto ledger = OpenManifestLedger(ctx, m);
  // Only a recorded ok counts: a begin says the outcome is unknown.
  size_t confirmed = 0;
  // Led by the manifest: ledger records of patients it does not list are left out. Three patients
  // recorded as ok, as begin and not at all give 1.
  for (const auto& p : m.patients) {
    const auto* e = ledger.Get(importer::PatientRecordKey(p));
    if (e != nullptr && e->state == importer::kStateOk) ++confirmed;
  }
  if (ctx.output.Json()) {
    OrderedJson j = OrderedJson::object();
    j["checked"] = confirmed;
    j["confirmed"] = confirmed;
    j["ledgerKey"] = ledger.key();
    PrintValue(ctx, j);
    return;
  }
  SuccessMark(
      ctx, "对账完成: 检查=" + std::to_string(confirmed) + ", 确认=" + std::to_string(confirmed));
}

// Task IDs named by the ledger, in record-key order.
std::vector<std::string> LedgerTaskIds(const importer::Ledger& ledger) {
  std::vector<const importer::LedgerEntry*> sorted;
  for (const auto& e : ledger.entries()) {
    // Entries without data cannot name a task and are dropped before the sort.
    if (!e.data.empty()) sorted.push_back(&e);
  }
  // Text order, not numeric: a key ending in 10 comes before the same key ending in 2.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->key < b->key; });
  std::vector<std::string> ids;
  for (const auto* e : sorted) {
    // An entry with data but no taskId is passed over. Two entries naming the same task give its
    // id twice.
    if (std::string id = e->DataString("taskId"); !id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// Asks once for the task's status and, with commit set and the status COMPLETED, sends one commit
// request. Failures are printed and the function returns normally, so RunWatch goes on to the next
// task.
void WatchTask(const WatchOptions& opts, const std::string& moduleId, const std::string& taskId,
               Context& ctx) {
  std::ostream& out = ctx.io.out;
  auto path = client::FormatPath("/api/v1/webconsole/aiTask/get/%s/%s", {moduleId, taskId});
  client::Reply r;
  if (path) r = ctx.client().Request("GET", *path);
  // The path is tested first: without one no request was sent and r says nothing, and the message
  // then comes from path.
  if (!path || !r.ok()) {
    out << "任务 " << taskId << " 查询出错: " << (path ? r.error->message : path.error().message)
        << "\n";
    return;
  }
  // A missing response, broken JSON or a non-object all leave this empty object, so there is no
  // COMPLETED to find and nothing is committed.
  Json data = Json::object();
  if (r.response) {
    if (auto parsed = jsonfmt::Parse(r.response->data); parsed && parsed->is_object()) {
      data = std::move(*parsed);
    }
  }
  const std::string status = jsonfmt::MemberText(data, "status");
  out << "任务 " << taskId << " 状态: " << status << "\n";
  if (!opts.commit || status != "COMPLETED") return;
  auto commitPath =
      client::FormatPath("/api/v1/webconsole/aiTask/commit/result/%s/%s", {moduleId, taskId});
  client::Reply c;
  if (commitPath) c = ctx.client().Request("POST", *commitPath);
  if (commitPath && c.ok()) {
    out << ctx.style.colors.Green << "✓" << ctx.style.colors.Reset << " 任务 " << taskId
        << " 已提交入库\n";
  } else {
    // Say so: silence here would read as if the results were in.
    out << ctx.style.colors.Red << "✗" << ctx.style.colors.Reset << " 任务 " << taskId
        << " 提交入库失败: " << (commitPath ? c.error->message : commitPath.error().message)
        << "\n";
  }
}

void RunWatch(const WatchOptions& opts, const std::string& path, Context& ctx) {
  ctx.RequireAuth();
  auto m = ReadManifestOrExit(ctx, path);
  auto ledger = OpenManifestLedger(ctx, m);
  auto ids = LedgerTaskIds(ledger);
  // Entries that name no task lead here too, not just an empty ledger.
  if (ids.empty()) {
    EmptyNote(ctx, "台账中没有可跟踪的任务，请先执行 import apply");
    return;
  }
  // Each line is flushed as it is written: the run takes a while.
  ctx.io.out << "跟踪 " << ids.size() << " 个任务进度...\n" << std::flush;
  for (const auto& id : ids) {
    WatchTask(opts, m.moduleId, id, ctx);
    ctx.io.out.flush();
  }
}

void RunCompact(const std::string& path, Context& ctx) {
  auto m = ReadManifestOrExit(ctx, path);
  // The lock keeps an apply from adding records while the ledger is rewritten. No refusal is
  // passed, so an unreadable ledger gets past this line and is turned down by Compact, whose error
  // is printed next.
  auto ledger = OpenManifestLedgerToWrite(ctx, m, "未做压缩");
  auto r = ledger.Compact();
  if (!r) ErrorLine(ctx, "压缩台账失败: " + r.error().message);
  SuccessMark(ctx, "台账已压缩: " + std::to_string(r->before) + " 条 → " +
                       std::to_string(r->after) + " 条（丢弃未闭合的 begin 记录）");
}

}  // namespace

// Each block has its own scope, so the names opts and c can repeat. The closures hold ctx by
// reference, so it must outlive the commands.
void AddImportLedgerCmds(cli::Command& group, Context& ctx) {
  {
    auto opts = std::make_shared<StatusOptions>();
    auto& c = group.Add("status <manifest>", "查看台账状态（纯本地，不联网）");
    c.args = cli::ExactArgs(1);
    // RunStatus goes by ctx.output, not by this bool; the closure holds opts so that the flag has
    // valid memory to write to.
    c.Flags().Bool(&opts->json, "json", "", false, "以JSON格式输出");
    c.run = [&ctx, opts](cli::Command&, const std::vector<std::string>& args) {
      RunStatus(args[0], ctx);
    };
  }
  {
    auto opts = std::make_shared<StatusOptions>();
    auto& c = group.Add("verify <manifest>", "用服务端可查项对账台账（绝不假定 begin 即成功）");
    c.args = cli::ExactArgs(1);
    c.Flags().Bool(&opts->json, "json", "", false, "以JSON格式输出");
    c.run = [&ctx, opts](cli::Command&, const std::vector<std::string>& args) {
      RunVerify(args[0], ctx);
    };
  }
  {
    auto opts = std::make_shared<WatchOptions>();
    auto& c = group.Add("watch <manifest>", "轮询任务状态直至终态；--commit 顺带入库");
    c.args = cli::ExactArgs(1);
    c.printsJson = false;  // its --json is accepted and changes nothing
    auto& f = c.Flags();
    f.Bool(&opts->untilTerminal, "until-terminal", "", true, "等待终态");
    f.Bool(&opts->commit, "commit", "", false, "任务 COMPLETED 后自动提交入库");
    f.Int(&opts->startTimeout, "start-timeout", "", 120, "启动超时");
    f.Int(&opts->timeout, "timeout", "", 3600, "总等待超时");
    f.Int(&opts->interval, "interval", "", 10, "轮询间隔");
    f.Bool(&opts->json, "json", "", false, "以JSON格式输出");
    c.run = [&ctx, opts](cli::Command&, const std::vector<std::string>& args) {
      RunWatch(*opts, args[0], ctx);
    };
  }
  {
    auto& c = group.Add("compact <manifest>", "压缩台账，仅保留终态");
    c.args = cli::ExactArgs(1);
    // No flags here, so the closure has no options to keep alive.
    c.run = [&ctx](cli::Command&, const std::vector<std::string>& args) {
      RunCompact(args[0], ctx);
    };
  }
}

}  // namespace kelbar::cmd
