#include "cmd/engine/bulk_flags.h"

#include <algorithm>

#include "cmd/engine/output.h"
#include "cmd/engine/poll.h"
#include "transfer/exchange.h"

namespace kelbar::cmd {
namespace {

constexpr const char* kBulkBulkFlagNames[] = {"concurrency", "resume", "verify", "retries"};

// dest as named under base ("pacs/1.2/3.4/5.6.dcm"), or whole.
std::string RelativeTo(const std::string& dest, const std::string& base) {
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
  return std::any_of(std::begin(kBulkBulkFlagNames), std::end(kBulkBulkFlagNames),
                     [&](const char* name) { return command->Changed(name); });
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
  progress_ = std::make_unique<ProgressLine>(ctx.io.err, given && ctx.io.errTerminal);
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
    progress_->Clear();
    ctx_.io.out.flush();
    ExitRun(kInterruptedStatus);
  }
  if (!got.reply.ok()) return std::unexpected(*got.reply.error);
  return got.reply.response ? got.reply.response->data : std::string();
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
  hooks.done = [&](size_t i, const bulk::ItemResult& r) {
    if (each) each(items[i], r);
    if (!given || r.outcome != bulk::Outcome::kFailed) return;
    progress_->Clear();
    const ui::Palette& c = ctx_.style.colors;
    ctx_.io.err << c.Red << "✗" << c.Reset << " " << RelativeTo(items[i].dest, base) << ": "
                << r.reason << "\n";
  };
  hooks.tick = [&](size_t finished, std::int64_t bytes) {
    progress_->Files(finished, items.size(), bytes);
  };
  auto totals = bulk::Run(ctx_.client(), items, flags_.options, hooks);
  if (totals.interrupted) {
    progress_->Clear();
    ctx_.io.out.flush();
    ExitRun(kInterruptedStatus);
  }
  return totals;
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
