// The config group: set, read and clear the stored configuration, and check
// that the configured server answers. Secrets (token, apiKey) are never
// shown, only whether they are set.
#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/auth.h"
#include "client/envelope.h"
#include "cmd/engine/output.h"
#include "cmd/engine/prompt.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "config/store.h"
#include "json/json_text.h"
#include "ui/ui.h"

namespace kelbar::cmd {
namespace {

struct ResetOptions {
  bool yes = false;
};

std::string SetOrNot(const Context& ctx, const std::string& value) {
  const ui::Palette& c = ctx.style.colors;
  return value.empty() ? c.Red + "未设置" + c.Reset : c.Green + "已设置" + c.Reset;
}

void RunSet(Context& ctx, const std::string& key, const std::string& value) {
  const ui::Palette& c = ctx.style.colors;
  const config::Key* k = config::FindKey(key);
  if (k == nullptr) {
    // The error line comes first, then the list of keys that would work, so
    // the two lines cannot go through ErrorLine (which ends the run).
    ctx.io.err << c.Red << "错误:" << c.Reset << " 不支持的配置项: " << key << "\n" << std::flush;
    ctx.io.out << c.Gray << "支持的配置项: " << config::KeyNames() << c.Reset << "\n";
    ExitRun(1);
  }
  // A value the key does not take is refused before anything is written.
  if (k->check) {
    if (auto valid = k->check(value); !valid) ErrorLine(ctx, valid.error().message);
  }
  // The file as stored, changed under its lock: the global options of this
  // run are not saved.
  auto saved = ctx.store().SetKey(key, value);
  if (!saved) FailLine(ctx, "保存失败:", saved.error().message);
  SuccessLine(ctx, "配置已更新: " + key + " = " + (k->secret ? "已设置" : value));
}

void RunGet(Context& ctx, const std::vector<std::string>& args) {
  // The file as stored: neither the global options nor KEL_API_KEY show.
  config::Loaded loaded = ctx.store().Load();
  if (loaded.error) FailLine(ctx, "读取失败:", loaded.error->message);
  const config::Config& cfg = loaded.config;
  const ui::Palette& c = ctx.style.colors;
  if (!args.empty()) {
    const std::string& key = args[0];
    const config::Key* k = config::FindKey(key);
    if (k == nullptr || (cfg.*(k->member)).empty()) {
      EmptyNote(ctx, "配置项 " + key + " 未设置");
      return;
    }
    const std::string& value = cfg.*(k->member);
    ctx.io.out << key << ": "
               << (k->shown == config::Shown::kSetOrNot ? c.Green + "已设置" + c.Reset
                                                        : client::RedactUrl(value))
               << "\n";
    return;
  }
  SectionTitle(ctx, "当前配置:");
  for (const config::Key& k : config::Keys()) {
    const std::string& value = cfg.*(k.member);
    switch (k.shown) {
      case config::Shown::kSetOrNot:
        ctx.io.out << "  " << k.name << ": " << SetOrNot(ctx, value) << "\n";
        break;
      case config::Shown::kAddressWhenSet:
        if (value.empty()) break;
        [[fallthrough]];
      case config::Shown::kAddress:
        ctx.io.out << "  " << k.name << ": " << c.Yellow << client::RedactUrl(value) << c.Reset
                   << "\n";
        break;
    }
  }
}

// A server that answered, whatever it said, is reported as text with status
// 0; no answer at all (no connection, an unknown name, TLS, a time-out) is a
// failure line naming the address and the cause, and status 1.
Result<Json> AskMyInfo(Context& ctx) {
  client::Client& api = ctx.client();
  auto req = api.NewRequest("GET", client::kMePath);
  if (!req) return std::unexpected(req.error());
  // No answer within a call's 120 seconds is no answer.
  if (!req->deadline) req->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto res = api.Send(*req);
  if (!res) FailLine(ctx, "连接失败:", res.error().message);
  return client::DecodeMyInfo(client::InterpretReply(std::move(*res)));
}

void RunTest(Context& ctx) {
  std::ostream& out = ctx.io.out;
  const ui::Palette& c = ctx.style.colors;
  out << c.Cyan << "正在测试API连接..." << c.Reset << "\n";
  out << "  地址: " << client::RedactUrl(ctx.settings().host.value) << "\n\n";
  if (!ctx.settings().token.value.empty()) {
    auto info = AskMyInfo(ctx);
    if (!info) {
      out << c.Yellow << "⚠ API连接正常，但登录状态无效" << c.Reset << "\n";
      out << "  错误: " << info.error().message << "\n";
      return;
    }
    out << c.Green << "✓ API连接正常" << c.Reset << "\n";
    out << c.Green << "✓ 登录状态有效" << c.Reset << "\n";
    const Json& p = *info;
    bool hasUserName = p.is_object() && p.contains("userName") && !p["userName"].is_null();
    out << "  当前用户: " << jsonfmt::MemberText(p, hasUserName ? "userName" : "name") << "\n";
    return;
  }
  out << c.Yellow << "⚠ 未设置Token，跳过登录状态检查" << c.Reset << "\n";
  out << c.Gray << "  尝试连接API..." << c.Reset << "\n";
  // An API key, if configured, is still sent.
  auto info = AskMyInfo(ctx);
  if (!info) {
    out << c.Yellow << "  服务端反馈:" << c.Reset << " " << info.error().message << "\n";
    return;
  }
  out << c.Green << "✓ API连接成功（服务正常响应）" << c.Reset << "\n";
}

void RunReset(const ResetOptions& o, Context& ctx) {
  if (!o.yes) {
    std::string answer = PromptLine(ctx, "确定要清除所有配置吗? (y/N): ");
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (answer != "y" && answer != "yes") {
      ctx.io.out << ctx.style.colors.Gray << "已取消" << ctx.style.colors.Reset << "\n";
      return;
    }
  }
  auto cleared = ctx.store().Clear();
  if (!cleared) FailLine(ctx, "清除失败:", cleared.error().message);
  SuccessLine(ctx, "配置已清除");
}

void AddConfigCommands(cli::Command& group, Context& ctx) {
  {
    cli::Command& cmd = group.Add("set <key> <value>", "设置配置项 (" + config::KeyNames() + ")");
    cmd.args = cli::ExactArgs(2);
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>& args) {
      RunSet(ctx, args[0], args[1]);
    };
  }
  {
    cli::Command& cmd = group.Add("get [key]", "获取配置项 (省略则显示全部)");
    cmd.args = cli::MaximumNArgs(1);
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>& args) { RunGet(ctx, args); };
  }
  {
    cli::Command& cmd = group.Add("test", "测试API连接");
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>&) { RunTest(ctx); };
  }
  {
    auto opts = std::make_shared<ResetOptions>();
    cli::Command& cmd = group.Add("reset", "清除所有配置");
    cmd.Flags().Bool(&opts->yes, "yes", "y", false, "确认清除，不询问");
    cmd.run = [&ctx, opts](cli::Command&, const std::vector<std::string>&) {
      RunReset(*opts, ctx);
    };
  }
}

}  // namespace

namespace row {

const Table& ConfigTable() {
  static const Table table{
      .use = "config", .shortDesc = "配置管理相关命令", .extra = AddConfigCommands};
  return table;
}

}  // namespace row

}  // namespace kelbar::cmd
