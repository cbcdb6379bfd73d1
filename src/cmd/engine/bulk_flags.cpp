#include "cmd/engine/bulk_flags.h"

#include <algorithm>
#include <atomic>

#include "cmd/engine/output.h"
#include "cmd/engine/poll.h"
#include "transfer/exchange.h"

namespace kelbar::cmd {
namespace {

constexpr const char* kBulkFlagNames[] = {"concurrency", "resume",   "verify",
                                          "retries",     "progress", "progress-interval"};

// dest as named under base ("pacs/1.2/3.4/5.6.dcm"), or whole.
std::string RelativeTo(const std::string& dest, const std::string& base) {
  // The size test leaves at least one character after the slash, and the slash test stops a
  // partial directory match: with base "out", "out/1.2/a.dcm" becomes "1.2/a.dcm", but
  // "outer/a.dcm" stays whole.
  if (!base.empty() && dest.size() > base.size() + 1 && dest.starts_with(base) &&
      dest[base.size()] == '/') {
    return dest.substr(base.size() + 1);
  }
  return dest;
}

}  // namespace

bool BulkFlags::Given() const {
  if (always) return true;
  if (command == nullptr) return false;
  return std::any_of(std::begin(kBulkFlagNames), std::end(kBulkFlagNames),
                     [&](const char* name) { return command->Changed(name); });
}

void AddProgressFlags(cli::Command& c, BulkFlags& flags) {
  auto& f = c.Flags();
  f.String(&flags.progress, "progress", "", "auto",
           "进度显示: auto (终端上显示实时进度行)、tty、log (每隔一段时间在标准错误写一行)、json "
           "(同 log，每行一个 JSON 对象) 或 none");
  f.Int(&flags.progressInterval, "progress-interval", "", 30,
        "--progress log/json 的间隔秒数 (1-86400)");
}

// The --progress flags checked, and what they draw or write.
void BulkRun::SetUpProgress(bool given) {
  auto mode = ParseProgressMode(flags_.progress);
  if (!mode) ErrorLine(ctx_, mode.error().message);
  if (flags_.progressInterval < 1 || flags_.progressInterval > 86400) {
    ErrorLine(ctx_, "--progress-interval 需要 1 到 86400 之间的整数");
  }
  bool live = given && ctx_.io.errTerminal;
  if (*mode == ProgressMode::kTty) live = given;
  if (*mode == ProgressMode::kLog || *mode == ProgressMode::kJson || *mode == ProgressMode::kNone) {
    live = false;
  }
  progress_ = std::make_unique<ProgressLine>(ctx_.io.err, live);
  if (clock_ != nullptr && (*mode == ProgressMode::kLog || *mode == ProgressMode::kJson)) {
    log_ = std::make_unique<ProgressLog>(ctx_.io.err, *mode,
                                         std::chrono::seconds(flags_.progressInterval), *clock_,
                                         flags_.shardText);
  }
}

void BulkRun::Finish() {
  progress_->Clear();
  if (log_) log_->End(totals_, false);
}

void BulkRun::EndInterrupted() {
  progress_->Clear();
  // Where the run stands: the files kept (fetched, or already there with
  // --resume) of those listed so far; a progress log then has its end.
  ctx_.io.err << "已中断: 完成 " << totals_.ok + totals_.skipped << " / " << counted_.total
              << "，用 --resume 继续\n";
  ctx_.io.err.flush();
  if (log_) log_->End(totals_, true);
}

void AddBulkFlags(cli::Command& c, BulkFlags& flags) {
  flags.command = &c;
  auto& f = c.Flags();
  f.Int(&flags.options.concurrency, "concurrency", "", 1,
        "同时进行的下载数 (1-" + std::to_string(bulk::kMaxConcurrency) + ")");
  f.Bool(&flags.options.resume, "resume", "", false, "跳过已完整下载的文件 (断点续传)");
  f.Bool(&flags.options.verify, "verify", "", false,
         "保存前校验 DICOM 文件头与 SOP Instance UID；与 --resume 同用时重新下载校验失败的文件");
  f.Int(&flags.options.retries, "retries", "", 0,
        "GET 请求遇到连接错误、超时或 HTTP 429/502/503/504 时的重试次数 (0-" +
            std::to_string(transfer::kMaxRetries) + ")");
  AddProgressFlags(c, flags);
}

BulkRun::BulkRun(Context& ctx, const BulkFlags& flags) : ctx_(ctx), flags_(flags) {
  const bool given = flags.Given();
  if (given) {
    if (flags.options.concurrency < 1 || flags.options.concurrency > bulk::kMaxConcurrency) {
      ErrorLine(ctx,
                "--concurrency 需要 1 到 " + std::to_string(bulk::kMaxConcurrency) + " 之间的整数");
    }
    if (flags.options.retries < 0 || flags.options.retries > transfer::kMaxRetries) {
      ErrorLine(ctx,
                "--retries 需要 0 到 " + std::to_string(transfer::kMaxRetries) + " 之间的整数");
    }
    clock_ = ctx.io.clock ? ctx.io.clock : &ownClock_.emplace();
  }
  SetUpProgress(given);
}

void BulkRun::FailureLine(const std::string& text) const {
  if (!flags_.Given()) return;
  progress_->Clear();
  const ui::Palette& c = ctx_.style.colors;
  ctx_.io.err << c.Red << "✗" << c.Reset << " " << text << "\n";
}

Result<std::string> BulkRun::List(std::string_view method, const std::string& path,
                                  const client::Query& query) {
  transfer::InterruptedFn interrupted;
  transfer::SleepFn sleep;
  if (clock_ != nullptr) {
    interrupted = [this] { return clock_->Interrupted(); };
    sleep = [this](std::chrono::milliseconds d) { return clock_->Sleep(d); };
  }
  transfer::RetryPolicy policy(flags_.Given() ? flags_.options.retries : 0, stop_, sleep);
  auto got =
      transfer::ExchangeWithRetries(ctx_.client(), method, path, query, stop_, policy, interrupted);
  if (got.cancelled || (clock_ != nullptr && !got.reply.ok() && clock_->Interrupted())) {
    EndInterrupted();
    ctx_.io.out.flush();
    ExitRun(kInterruptedStatus);
  }
  if (!got.reply.ok()) return std::unexpected(*got.reply.error);
  return got.reply.response ? got.reply.response->data : std::string();
}

BulkRun::Listed BulkRun::ListOnWorker(std::string_view method, const std::string& path,
                                      const client::Query& query, transfer::StopSignal& stop) {
  transfer::SleepFn sleep = [&stop](std::chrono::milliseconds d) { return stop.WaitFor(d); };
  transfer::RetryPolicy policy(flags_.Given() ? flags_.options.retries : 0, stop, sleep);
  auto got = transfer::ExchangeWithRetries(ctx_.client(), method, path, query, stop, policy);
  if (got.cancelled || stop.Stopped()) return {Fail(transfer::kCancelledText), true};
  if (!got.reply.ok()) return {std::unexpected(*got.reply.error), false};
  return {got.reply.response ? got.reply.response->data : std::string(), false};
}

int BulkRun::ListingWorkers() const {
  if (clock_ == nullptr) return 1;
  return std::clamp(flags_.options.concurrency, 1, bulk::kMaxConcurrency);
}

void BulkRun::ExitInterrupted() {
  EndInterrupted();
  ctx_.io.out.flush();
  ExitRun(kInterruptedStatus);
}

bulk::Totals BulkRun::Fetch(
    std::vector<bulk::Item>& items, const std::string& base,
    const std::function<void(const bulk::Item&, const bulk::ItemResult&)>& each) {
  for (auto& item : items) {
    if (item.refusal.empty() && !claimed_.insert(item.dest).second) {
      item.refusal = "与列表中前面的一项同名，未下载";
    }
  }
  const bool given = flags_.Given();
  bulk::Hooks hooks;
  hooks.clock = clock_;
  std::int64_t reportedBytes = 0;
  hooks.done = [&](size_t i, const bulk::ItemResult& r) {
    if (each) each(items[i], r);
    if (log_) {
      reportedBytes += r.bytes;
      log_->Tick(
          {counted_.done + i + 1, counted_.total + items.size(), counted_.bytes + reportedBytes});
    }
    if (!given || r.outcome != bulk::Outcome::kFailed) return;
    progress_->Clear();
    const ui::Palette& c = ctx_.style.colors;
    ctx_.io.err << c.Red << "✗" << c.Reset << " " << RelativeTo(items[i].dest, base) << ": "
                << r.reason << "\n";
  };
  hooks.tick = [&](size_t finished, std::int64_t bytes) {
    progress_->Files(finished, items.size(), bytes);
    if (log_) {
      log_->Tick({counted_.done + finished, counted_.total + items.size(), counted_.bytes + bytes});
    }
  };
  auto totals = bulk::Run(ctx_.client(), items, flags_.options, hooks);
  Count(totals, items.size());
  if (totals.interrupted) {
    EndInterrupted();
    ctx_.io.out.flush();
    ExitRun(kInterruptedStatus);
  }
  return totals;
}

bulk::Totals BulkRun::FetchFed(
    const bulk::Produce& produce, const std::string& base,
    const std::function<void(const bulk::Item&, const bulk::ItemResult&)>& each,
    const std::function<void()>& produced) {
  const bool given = flags_.Given();
  std::atomic<size_t> added{0};  // the items so far, for the progress
  auto feed = [&](const bulk::AddItem& add, transfer::StopSignal& stop) {
    produce(
        [&](bulk::Item item) {
          if (item.refusal.empty() && !claimed_.insert(item.dest).second) {
            item.refusal = "与列表中前面的一项同名，未下载";
          }
          ++added;
          return add(std::move(item));
        },
        stop);
  };
  bool listed = false;            // produced has run
  std::vector<std::string> held;  // failure lines before it
  bulk::Hooks hooks;
  hooks.clock = clock_;
  std::int64_t reportedBytes = 0;
  hooks.itemDone = [&](size_t i, const bulk::Item& item, const bulk::ItemResult& r) {
    if (each) each(item, r);
    if (log_) {
      reportedBytes += r.bytes;
      log_->Tick(
          {counted_.done + i + 1, counted_.total + added.load(), counted_.bytes + reportedBytes});
    }
    if (!given || r.outcome != bulk::Outcome::kFailed) return;
    std::string line = RelativeTo(item.dest, base) + ": " + r.reason;
    if (!listed) {
      held.push_back(std::move(line));
      return;
    }
    progress_->Clear();
    const ui::Palette& c = ctx_.style.colors;
    ctx_.io.err << c.Red << "✗" << c.Reset << " " << line << "\n";
  };
  hooks.produced = [&] {
    progress_->Clear();
    if (produced) produced();
    listed = true;
    const ui::Palette& c = ctx_.style.colors;
    for (const auto& line : held) ctx_.io.err << c.Red << "✗" << c.Reset << " " << line << "\n";
    held.clear();
  };
  hooks.tick = [&](size_t finished, std::int64_t bytes) {
    const size_t total = added.load();
    progress_->Files(finished, total, bytes);
    if (log_)
      log_->Tick({counted_.done + finished, counted_.total + total, counted_.bytes + bytes});
  };
  auto totals = bulk::RunFed(ctx_.client(), feed, flags_.options, hooks);
  Count(totals, added.load());
  if (totals.interrupted) {
    EndInterrupted();
    ctx_.io.out.flush();
    ExitRun(kInterruptedStatus);
  }
  return totals;
}

void BulkRun::Count(const bulk::Totals& totals, size_t items) {
  counted_.done += static_cast<size_t>(totals.ok + totals.skipped + totals.failed);
  counted_.total += items;
  counted_.bytes += totals.bytes;
  totals_.ok += totals.ok;
  totals_.skipped += totals.skipped;
  totals_.failed += totals.failed;
  totals_.bytes += totals.bytes;
}

std::string BulkTally(const BulkFlags& flags, int ok, int total, int failed, int skipped,
                      int retries) {
  std::string text = "成功 " + std::to_string(ok) + " / 总计 " + std::to_string(total) +
                     " / 失败 " + std::to_string(failed);
  if (flags.Given() && flags.options.resume) text += " / 跳过 " + std::to_string(skipped);
  if (flags.Given() && flags.options.retries > 0) text += " / 重试 " + std::to_string(retries);
  return text;
}

}  // namespace kelbar::cmd
