// infer watch: polls the history of one run (--run-id) or the newest task of
// a module until it leaves the running state, the deadline passes or the
// user presses Ctrl-C. An empty or unknown reply counts as still running.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cmd/engine/output.h"
#include "cmd/engine/poll.h"
#include "cmd/infer/cmds.h"
#include "json/json_text.h"

namespace kelbar::cmd::infer {
namespace {

struct WatchOptions {
  std::string runId, module, assetType, model;
  int interval = 10;
  int timeout = 7200;
  bool json = false;
};

// What one mode polls and how it speaks of it.
struct WatchTarget {
  std::string path;
  client::Query query;
  std::string fetchError;  // error-line prefix of a failed poll
  std::string label;       // "[time] <label>: <status>"
  std::string endedLine;   // the finished line, before "(状态: ...)"
};

WatchTarget Target(Context& ctx, const WatchOptions& o) {
  if (!o.runId.empty()) {
    return {"/api/v1/webconsole/aimodel/infer/history",
            {{"keyword", o.runId}},
            "查询记录失败",
            o.runId,
            "推理已结束"};
  }
  if (o.module.empty()) ErrorLine(ctx, "跟踪批量任务需要 -m/--module（或改用 --run-id）");
  auto path = client::FormatPath("/api/v1/webconsole/aimodel/infer/image/tasks/%s", {o.module});
  if (!path) ErrorLine(ctx, path.error().message);
  // The newest task only: one record on the first page.
  client::Query query = {{"page", "1"}, {"pageSize", "1"}};
  if (!o.assetType.empty()) query["assetType"] = o.assetType;
  if (!o.model.empty()) query["modelCode"] = o.model;
  return {*path, query, "查询任务失败", "最新任务", "任务已结束"};
}

void RunWatch(Context& ctx, const WatchOptions& o) {
  ctx.RequireAuth();
  WatchTarget t = Target(ctx, o);
  std::optional<SystemClock> real;
  Clock& clock = ctx.io.clock ? *ctx.io.clock : real.emplace();
  auto pause = std::chrono::seconds(o.interval > 0 ? o.interval : 5);
  auto deadline = clock.Now() + std::chrono::seconds(o.timeout);
  client::ApiResponse last;
  std::string status;
  WatchSpec watch{.interval = pause,
                  .deadline = deadline,
                  .request = [&] { return ctx.client().Request("GET", t.path, {}, t.query); },
                  .step =
                      [&](const client::ApiResponse& reply, const Json& data) {
                        last = reply;
                        status = NewestStatus(data);
                        ctx.io.out << "[" << clock.LocalTimeOfDay(clock.Now()) << "] " << t.label
                                   << ": " << status << "\n";
                        return status.empty() || status == "running";
                      },
                  .failed = [&](const std::string& m) { ErrorLine(ctx, t.fetchError + ": " + m); }};
  PollEnd end = Watch(ctx, clock, watch);
  if (end == PollEnd::Interrupted) ExitRun(kInterruptedStatus);
  if (end == PollEnd::TimedOut) ErrorLine(ctx, "跟踪超时");
  SuccessMark(ctx, t.endedLine + " (状态: " + status + ")");
  PrintApiResponse(ctx, last, ctx.output.Json(), nullptr);
}

}  // namespace

void AddWatch(cli::Command& group, Context& ctx) {
  auto o = std::make_shared<WatchOptions>();
  cli::Command& cmd = group.Add(
      "watch", "轮询推理进度：--run-id 跟踪单条，否则按 -m/--asset-type/--model 跟踪最新任务");
  cmd.Flags().String(&o->runId, "run-id", "", "", "单条下发的 runId");
  cmd.Flags().String(&o->module, "module", "m", "", "模块ID");
  cmd.Flags().String(&o->assetType, "asset-type", "", "", "资产类型");
  cmd.Flags().String(&o->model, "model", "", "", "模型编码");
  cmd.Flags().Int(&o->interval, "interval", "", 10, "轮询间隔秒");
  cmd.Flags().Int(&o->timeout, "timeout", "", 7200, "轮询超时秒");
  cmd.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出");
  cmd.run = [&ctx, o](cli::Command&, const std::vector<std::string>&) { RunWatch(ctx, *o); };
}

}  // namespace kelbar::cmd::infer
