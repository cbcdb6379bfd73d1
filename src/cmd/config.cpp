// The config group: set, read and clear the stored configuration, and check
// that the configured server answers. Secrets (token, apiKey) are never
// shown, only whether they are set.
#include "config/config.h"

#include <algorithm>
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
#include "config/profile.h"
#include "config/store.h"
#include "json/json_text.h"
#include "ui/ui.h"
#include "util/text.h"

namespace kelbar::cmd {
namespace {

// With yes set, RunReset asks nothing, which lets scripts run it without input.
struct ResetOptions {
  bool yes = false;
};

struct ProfilesOptions {
  bool json = false;
};

struct RemoveOptions {
  bool yes = false;
};

// " (profile NAME)" when the run uses a named profile.
std::string OfProfile(const Context& ctx) {
  // An empty profile() means the default profile, and the other functions here test for it in the
  // same way. A run on staging gives " (profile staging)".
  return ctx.profile().empty() ? "" : " (profile " + ctx.profile() + ")";
}

// Takes the value only to test whether it is empty; its text never becomes part of the result.
std::string SetOrNot(const Context& ctx, const std::string& value) {
  const ui::Palette& c = ctx.style.colors;
  return value.empty() ? c.Red + "未设置" + c.Reset : c.Green + "已设置" + c.Reset;
}

// Checks run from cheap to lasting: the key must be known, then its value accepted, and only then
// is the store touched. A refused call leaves the file as it was.
void RunSet(Context& ctx, const std::string& key, const std::string& value) {
  const ui::Palette& c = ctx.style.colors;
  // Points to the key's description: its name, its member in Config, its check and how it may be
  // shown.
  const config::Key* k = config::FindKey(key);
  if (k == nullptr) {
    // The error line comes first, then the list of keys that would work, so
    // the two lines cannot go through ErrorLine (which ends the run).
    ctx.io.err << c.Red << "错误:" << c.Reset << " 不支持的配置项: " << key << "\n" << std::flush;
    ctx.io.out << c.Gray << "支持的配置项: " << config::KeyNames() << c.Reset << "\n";
    // k is null here and is dereferenced below, so the run has to end at this point.
    ExitRun(1);
  }
  // A value the key does not take is refused before anything is written.
  if (k->check) {
    // The check is optional. A key without one takes any text, the empty text included.
    if (auto valid = k->check(value); !valid) ErrorLine(ctx, valid.error().message);
  }
  // The file as stored, changed under its lock: the global options of this
  // run are not saved.
  auto saved = ctx.store().SetKey(key, value);
  if (!saved) FailLine(ctx, "保存失败:", saved.error().message);
  // A secret is confirmed as set and not echoed, so it does not stay on the screen or in a
  // captured log.
  SuccessLine(ctx,
              "配置已更新" + OfProfile(ctx) + ": " + key + " = " + (k->secret ? "已设置" : value));
}

void RunGet(Context& ctx, const std::vector<std::string>& args) {
  // The file as stored: neither the global options nor KEL_API_KEY show.
  config::Loaded loaded = ctx.store().Load();
  // A file that cannot be read is a failure here, so damaged settings are not reported as merely
  // unset.
  if (loaded.error) FailLine(ctx, "读取失败:", loaded.error->message);
  const config::Config& cfg = loaded.config;
  const ui::Palette& c = ctx.style.colors;
  if (!args.empty()) {
    const std::string& key = args[0];
    const config::Key* k = config::FindKey(key);
    // An unknown key and an unset one get the same note, and neither is a failure. The null test
    // must come first, because the second half reads through k.
    if (k == nullptr || (cfg.*(k->member)).empty()) {
      EmptyNote(ctx, "配置项 " + key + " 未设置");
      return;
    }
    // member is a pointer to a member of Config, so this one expression reads whichever field the
    // key stands for.
    const std::string& value = cfg.*(k->member);
    // Everything other than a set-or-not key is printed through RedactUrl, so an address is not
    // shown raw.
    ctx.io.out << key << ": "
               << (k->shown == config::Shown::kSetOrNot ? c.Green + "已设置" + c.Reset
                                                        : client::RedactUrl(value))
               << "\n";
    return;
  }
  SectionTitle(ctx, "当前配置" + OfProfile(ctx) + ":");
  std::vector<const config::Key*> keys;
  for (const config::Key& k : config::Keys()) keys.push_back(&k);
  // Kept apart from Keys() and added by hand, which puts it last in the list.
  keys.push_back(&config::CredentialCommandKey());
  for (const config::Key* key : keys) {
    const config::Key& k = *key;
    const std::string& value = cfg.*(k.member);
    // Set-or-not keys and plain addresses get a line even when empty, so the reader sees what is
    // still missing. Only kAddressWhenSet leaves its line out.
    switch (k.shown) {
      case config::Shown::kSetOrNot:
        ctx.io.out << "  " << k.name << ": " << SetOrNot(ctx, value) << "\n";
        break;
      case config::Shown::kAddressWhenSet:
        // Leaves the switch, not the loop, so the next key is still printed.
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
  // An error from Send means no reply came, and the run ends on the next line. A reply with an
  // error status is still a reply: InterpretReply turns it into the error that the caller prints.
  auto res = api.Send(*req);
  if (!res) FailLine(ctx, "连接失败:", res.error().message);
  return client::DecodeMyInfo(client::InterpretReply(std::move(*res)));
}

// Works from this run's effective settings and not from the stored file alone, unlike RunGet.
// Whether a token is set picks one of two reports, and both ask the server through AskMyInfo.
void RunTest(Context& ctx) {
  std::ostream& out = ctx.io.out;
  const ui::Palette& c = ctx.style.colors;
  out << c.Cyan << "正在测试API连接..." << c.Reset << "\n";
  out << "  地址: " << client::RedactUrl(ctx.settings().host.value) << "\n\n";
  // With a token the request also tests the login, so an error in the reply is reported as an
  // invalid login. Without one it only shows that the server responds.
  if (!ctx.settings().token.value.empty()) {
    auto info = AskMyInfo(ctx);
    if (!info) {
      out << c.Yellow << "⚠ API连接正常，但登录状态无效" << c.Reset << "\n";
      out << "  错误: " << ctx.WithProfileNote(info.error().message) << "\n";
      return;
    }
    out << c.Green << "✓ API连接正常" << c.Reset << "\n";
    out << c.Green << "✓ 登录状态有效" << c.Reset << "\n";
    const Json& p = *info;
    // userName is preferred, and name is used when it is absent or null. contains must come before
    // [], since reading a missing key of a const JSON object is undefined.
    bool hasUserName = p.is_object() && p.contains("userName") && !p["userName"].is_null();
    out << "  当前用户: " << jsonfmt::MemberText(p, hasUserName ? "userName" : "name") << "\n";
    return;
  }
  out << c.Yellow << "⚠ 未设置Token，跳过登录状态检查" << c.Reset << "\n";
  out << c.Gray << "  尝试连接API..." << c.Reset << "\n";
  // An API key, if configured, is still sent.
  auto info = AskMyInfo(ctx);
  // Without a token a refusal is to be expected, so the server's message is shown as feedback.
  if (!info) {
    out << c.Yellow << "  服务端反馈:" << c.Reset << " " << info.error().message << "\n";
    return;
  }
  out << c.Green << "✓ API连接成功（服务正常响应）" << c.Reset << "\n";
}

// Clears the profile of this run only. Other profiles and the choice made with config use are not
// touched.
void RunReset(const ResetOptions& o, Context& ctx) {
  if (!o.yes) {
    std::string answer = PromptLine(ctx, "确定要清除所有配置吗? (y/N): ");
    answer = text::AsciiLower(answer);
    // Only "y" and "yes" in any letter case go ahead. An empty line or any other word cancels, as
    // the capital N in the question promises.
    if (answer != "y" && answer != "yes") {
      ctx.io.out << ctx.style.colors.Gray << "已取消" << ctx.style.colors.Reset << "\n";
      return;
    }
  }
  // A named profile stays, with nothing set; the default's file goes.
  auto cleared = ctx.profile().empty() ? ctx.store().Clear()
                                       : ctx.store().Update([](config::Config& cfg) -> Status {
                                           // Assigning a fresh Config resets every field at once,
                                           // so a field added later is cleared too.
                                           cfg = config::Config{};
                                           return {};
                                         });
  if (!cleared) FailLine(ctx, "清除失败:", cleared.error().message);
  SuccessLine(ctx, "配置已清除" + OfProfile(ctx));
}

// A profile named on the command line: a valid name that exists ("default"
// always does).
void RequireProfile(Context& ctx, const std::string& name) {
  // The name becomes part of a file name, so its form is checked before anything is looked up on
  // disk. The default's name skips this test.
  if (name != config::kDefaultProfile && !config::ValidProfileName(name))
    ErrorLine(ctx, config::InvalidProfileText(name));
  if (!config::ProfileExists(ctx.configDir(), name))
    ErrorLine(ctx, "profile 不存在: " + name + "，可用的 profile 见 kelbar config profiles");
}

// The default chosen with `config use`, as a name ("default" for config.json).
std::string ChosenName(Context& ctx) {
  // Three cases come back: an error, an empty name when nothing was chosen, and a chosen name. The
  // empty one is turned into the default's name so that callers can compare plain names.
  auto chosen = config::ReadChosenProfile(ctx.configDir());
  if (!chosen) FailLine(ctx, "读取失败:", chosen.error().message);
  return chosen->empty() ? std::string(config::kDefaultProfile) : *chosen;
}

// Keeps two marks apart: chosen is the default for later runs, current is the profile of this run.
// With config.json as the default and --profile staging given, they fall on different rows.
void RunProfiles(const ProfilesOptions& o, Context& ctx) {
  const std::string chosen = ChosenName(ctx);
  const std::string current =
      ctx.profile().empty() ? std::string(config::kDefaultProfile) : ctx.profile();
  // The default is put in by hand and comes first, so the list is never empty.
  std::vector<std::string> names{std::string(config::kDefaultProfile)};
  for (std::string& n : config::NamedProfiles(ctx.configDir())) names.push_back(std::move(n));
  OrderedJson list = OrderedJson::array();
  std::vector<std::vector<std::string>> rows;
  for (const std::string& name : names) {
    // Each profile is loaded from its own file. A file that cannot be read does not stop the
    // listing: its row says so, and its JSON item gets an error member.
    config::Loaded loaded = config::ProfileStore(ctx.configDir(), name).Load();
    const config::Config& cfg = loaded.config;
    // Credentials appear only as true or false and the address goes through RedactUrl. The ordered
    // type keeps the members in the order written here.
    OrderedJson item = {{"name", name},
                        {"host", client::RedactUrl(cfg.host)},
                        {"token", !cfg.token.empty()},
                        {"apiKey", !cfg.apiKey.empty()},
                        {"credentialCommand", !cfg.credentialCommand.empty()},
                        {"default", name == chosen},
                        {"current", name == current}};
    if (loaded.error) item["error"] = loaded.error->message;
    std::string stored;
    for (const auto& [set, what] :
         {std::pair{!cfg.token.empty(), "token"}, std::pair{!cfg.apiKey.empty(), "apiKey"},
          std::pair{!cfg.credentialCommand.empty(), "credentialCommand"}}) {
      // The separator goes in front of all but the first name: a token and an API key give "token,
      // apiKey". Nothing stored leaves the text empty, which the table shows as "-".
      if (set) stored += (stored.empty() ? "" : ", ") + std::string(what);
    }
    rows.push_back({name, loaded.error ? "读取失败" : client::RedactUrl(cfg.host),
                    stored.empty() ? "-" : stored, name == chosen ? "*" : "",
                    name == current ? "*" : ""});
    // item is moved from, so it must not be read after this line.
    list.push_back(std::move(item));
  }
  // The list and the rows are filled in the same pass above, so both forms show the same profiles
  // in the same order.
  if (o.json) {
    PrintValue(ctx, list);
    return;
  }
  ctx.io.out << ui::FormatTable({"PROFILE", "服务器地址", "已保存的凭据", "默认", "本次运行"}, rows,
                                ctx.style)
             << "\n";
}

void RunUse(Context& ctx, const std::string& name) {
  // Comes before the write, so a misspelt name cannot become the default for later runs.
  RequireProfile(ctx, name);
  auto saved = config::WriteChosenProfile(ctx.configDir(), name);
  if (!saved) FailLine(ctx, "保存失败:", saved.error().message);
  SuccessLine(ctx, "默认 profile 已设为: " + name);
}

void RunRemove(const RemoveOptions& o, Context& ctx, const std::string& name) {
  // Needed as a test of its own, because RequireProfile accepts the default profile.
  if (name == config::kDefaultProfile)
    ErrorLine(ctx, "不能删除默认 profile，清除其配置请用 kelbar config reset");
  RequireProfile(ctx, name);
  // Without consent the function returns before anything is deleted, and no success line is
  // printed.
  if (!ConfirmedOrHint(ctx, o.yes, "删除 profile " + name + " 及其全部配置")) return;
  auto removed = config::ProfileStore(ctx.configDir(), name).Clear();
  if (!removed) FailLine(ctx, "删除失败:", removed.error().message);
  // A default that is gone is the default profile again.
  if (ChosenName(ctx) == name) {
    // The profile is already gone by now. If this write fails, the run ends with the failure line
    // although the removal itself took place.
    if (auto back = config::WriteChosenProfile(ctx.configDir(), config::kDefaultProfile); !back)
      FailLine(ctx, "保存失败:", back.error().message);
  }
  SuccessLine(ctx, "已删除 profile: " + name);
}

// Each command sits in a block of its own, so the names cmd and opts can be used again. The
// callbacks hold ctx by reference, so it must outlive the group.
void AddConfigCommands(cli::Command& group, Context& ctx) {
  {
    // The key names come from the same table that RunSet searches, so a new key shows up in the
    // help by itself.
    cli::Command& cmd = group.Add("set <key> <value>", "设置配置项 (" + config::KeyNames() + ")");
    cmd.longDesc = "设置本次运行所用 profile 的一个配置项 (" + config::KeyNames() +
                   ")；该 profile 尚不存在时创建它。\n"
                   "credentialCommand: 需要 API Key 时运行的命令 (不经 shell，按 shell 的规则"
                   "拆分参数，限时 10 秒)，其标准输出的第一行即 API Key，从不保存。";
    cmd.args = cli::ExactArgs(2);
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>& args) {
      RunSet(ctx, args[0], args[1]);
    };
  }
  {
    cli::Command& cmd = group.Add("get [key]", "获取配置项 (省略则显示全部)");
    // Allows zero or one argument. RunGet gets the whole list and takes an empty one as a request
    // for all settings.
    cmd.args = cli::MaximumNArgs(1);
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>& args) { RunGet(ctx, args); };
  }
  {
    cli::Command& cmd = group.Add("test", "测试API连接");
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>&) { RunTest(ctx); };
  }
  {
    // The flag writes into this object through a raw pointer and the callback reads it later, so
    // the callback shares ownership. The profiles and remove commands do the same.
    auto opts = std::make_shared<ResetOptions>();
    cli::Command& cmd = group.Add("reset", "清除所有配置");
    cmd.Flags().Bool(&opts->yes, "yes", "y", false, "确认清除，不询问");
    cmd.run = [&ctx, opts](cli::Command&, const std::vector<std::string>&) {
      RunReset(*opts, ctx);
    };
  }
  {
    auto opts = std::make_shared<ProfilesOptions>();
    cli::Command& cmd =
        group.Add("profiles", "列出全部 profile (服务器地址、凭据、默认与本次运行)");
    cmd.args = cli::ExactArgs(0);
    cmd.Flags().Bool(&opts->json, "json", "", false, "以 JSON 格式输出");
    cmd.run = [&ctx, opts](cli::Command&, const std::vector<std::string>&) {
      RunProfiles(*opts, ctx);
    };
  }
  {
    cli::Command& cmd =
        group.Add("use <name>", "设置以后运行默认使用的 profile (default 为恢复默认)");
    cmd.args = cli::ExactArgs(1);
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>& args) { RunUse(ctx, args[0]); };
  }
  {
    auto opts = std::make_shared<RemoveOptions>();
    cli::Command& cmd = group.Add("remove <name>", "删除一个 profile 及其全部配置 (导入台账保留)");
    cmd.args = cli::ExactArgs(1);
    // Has no short form, unlike the -y of reset, so removing a profile takes the full word.
    cmd.Flags().Bool(&opts->yes, "yes", "", false, "确认删除");
    cmd.run = [&ctx, opts](cli::Command&, const std::vector<std::string>& args) {
      RunRemove(*opts, ctx, args[0]);
    };
  }
}

}  // namespace

namespace row {

namespace {

// Help text for the whole group. It is a raw string, so its line breaks and indentation are
// printed as they stand here. It spells out the order in which a profile is chosen and must change
// along with that order.
constexpr const char* kProfilesGuide = R"(配置管理相关命令

设置保存在配置目录的 config.json 中 (默认 profile)。另一个平台的服务器与凭据可以
保存为一个命名的 profile (profiles/NAME.json，同样只有所有者可读写)，每次运行时
选择，运行中不会改变：

  kelbar user login --profile staging --host https://staging.example.org --key KEY
  kelbar --profile staging module list      只有这一次运行使用 staging
  kelbar config use staging                 以后的运行默认使用 staging
  kelbar config use default                 回到 config.json
  kelbar config profiles                    列出全部 profile

选择的顺序：全局选项 --profile NAME，然后环境变量 KEL_PROFILE，然后 config use 选定
的默认 (default-profile 文件)，最后是 config.json。名称为 1–64 个字符 (a-z 0-9 . _ -)，
default 指 config.json。尚不存在的 profile 只由 user login、user login-password 与
config set 创建；其他命令指定它时报错。user logout 与 config reset 作用于本次运行的
profile (命名的 profile 保留其服务器地址)；config remove NAME --yes 删除它。命名
profile 的导入台账在 ~/.kelbar/ledger/NAME/ 下，与其他平台的分开。

config set credentialCommand '命令' 让 profile 在需要 API Key 时运行该命令 (不经
shell，限时 10 秒)，其标准输出的第一行即 API Key，从不保存。)";

}  // namespace

const Table& ConfigTable() {
  // Has no rows: all the commands come from extra, since they work on local files or print in ways
  // of their own. The static is built once, so the returned reference stays valid.
  static const Table table{.use = "config",
                           .shortDesc = "配置管理相关命令",
                           .longDesc = kProfilesGuide,
                           .extra = AddConfigCommands};
  return table;
}

}  // namespace row

}  // namespace kelbar::cmd
