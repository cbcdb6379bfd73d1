// The user group: API-key and password login, logout, the current user's
// profile and the stored login state. The only place that writes the session
// token and the user summary to the configuration file.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/auth.h"
#include "cmd/engine/output.h"
#include "cmd/engine/prompt.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "cmd/user/login_time.h"
#include "config/config.h"
#include "config/settings.h"
#include "config/store.h"
#include "json/json_text.h"
#include "ui/ui.h"

namespace kelbar::cmd {
namespace {

struct LoginOptions {
  std::string key;
  bool basic = false;
  bool noSave = false;
};

struct PasswordLoginOptions {
  std::string username;
  std::string password;
  std::string deptId;
  bool noSave = false;
};

struct MeOptions {
  bool json = false;
};

std::string Yellow(const Context& ctx, const std::string& text) {
  return ctx.style.colors.Yellow + text + ctx.style.colors.Reset;
}

// Saves the login under the store's lock, changing only what a login
// changes: the address it logged in to (with --proxy, the proxy it went
// through), the new token, the key it used (apiKey is null when it used
// none), the user summary and the time. Whatever another run stored in the
// meantime stays. A login that could not be saved has not logged anybody in
// for the next run: that is a failure, and the store, replacing the file
// atomically, has left the old file whole.
void SaveLogin(Context& ctx, const client::LoginResponseData& d, const std::string* apiKey) {
  const config::Settings& run = ctx.settings();
  const std::string now = LocalRfc3339Now();
  auto saved = ctx.store().Update([&](config::Config& cfg) -> Status {
    cfg.host = run.host.value;
    if (run.proxy.from == config::Source::kOption) cfg.proxy = run.proxy.value;
    cfg.token = d.kb_token;
    if (apiKey) cfg.apiKey = *apiKey;
    cfg.user = config::UserInfo{d.name, d.userCode, d.department, d.type};
    cfg.lastLogin = now;
    return {};
  });
  if (!saved) FailLine(ctx, "保存失败:", saved.error().message);
}

void PrintLoginSummary(Context& ctx, const client::LoginResponseData& d, bool withLoginType) {
  SuccessLine(ctx, "登录成功");
  ctx.io.out << "\n";
  SectionTitle(ctx, "用户信息:", false);
  ctx.io.out << "  姓名: " << d.name << "\n"
             << "  账号: " << d.userCode << "\n"
             << "  部门: " << d.department << "\n"
             << "  类型: " << d.type << "\n";
  if (withLoginType) ctx.io.out << "  登录方式: " << d.loginType << "\n";
}

// " (profile NAME)" when the run uses a named profile.
std::string OfProfile(const Context& ctx) {
  return ctx.profile().empty() ? "" : " (profile " + ctx.profile() + ")";
}

void RunLogin(const LoginOptions& o, Context& ctx) {
  ctx.logsIn = true;
  std::string key = o.key;
  // A key the profile's credential command printed is used, never saved.
  bool fromCommand = false;
  if (key.empty()) {
    key = ctx.CredentialKey();
    fromCommand = !key.empty();
  }
  if (key.empty()) key = ctx.env.Get("KEL_API_KEY");
  if (key.empty()) key = PromptSecret(ctx, "请输入 API Key: ");
  if (key.empty()) ErrorLine(ctx, "API Key 不能为空");

  auto result = WithProgress(ctx, "正在登录...", [&] {
    return o.basic ? client::LoginByApiKeyBasic(ctx.client(), key)
                   : client::LoginByApiKey(ctx.client(), key);
  });
  if (!result) FailLine(ctx, "登录失败:", result.error().message);
  if (!o.noSave) SaveLogin(ctx, *result, fromCommand ? nullptr : &key);
  PrintLoginSummary(ctx, *result, true);
}

void RunPasswordLogin(const PasswordLoginOptions& o, Context& ctx) {
  ctx.logsIn = true;
  std::string user = o.username;
  std::string password = o.password;
  if (user.empty()) user = PromptLine(ctx, "请输入用户名: ");
  if (password.empty()) password = PromptSecret(ctx, "请输入密码: ");
  if (user.empty() || password.empty()) ErrorLine(ctx, "用户名或密码不能为空");

  auto result = WithProgress(ctx, "正在登录...", [&] {
    return client::LoginWithDept(ctx.client(), user, password, o.deptId);
  });
  if (!result) FailLine(ctx, "登录失败:", result.error().message);
  // A stored API key stays and is sent beside the new token later on.
  if (!o.noSave) SaveLogin(ctx, *result, nullptr);
  PrintLoginSummary(ctx, *result, false);
}

void RunLogout(Context& ctx) {
  // Logging out locally must work even when the server refuses or is gone,
  // or the profile's credential command fails.
  ctx.skipCredentialCommand = true;
  (void)WithProgress(ctx, "正在登出...", [&] { return client::Logout(ctx.client()); });
  // A file that stays keeps the token: that logout has not happened here.
  // The default profile's file goes; a named profile keeps its server, proxy
  // and credential command, and loses what a login stored.
  auto cleared = ctx.profile().empty() ? ctx.store().Clear()
                                       : ctx.store().Update([](config::Config& cfg) -> Status {
                                           cfg.token.clear();
                                           cfg.apiKey.clear();
                                           cfg.user.reset();
                                           cfg.lastLogin.clear();
                                           return {};
                                         });
  if (!cleared) FailLine(ctx, "清除失败:", cleared.error().message);
  SuccessLine(ctx, "已退出登录" + OfProfile(ctx));
}

// The first key present with a non-null value whose value text is not empty.
std::string PickProfileValue(const Json& profile, const char* const (&keys)[2]) {
  if (!profile.is_object()) return "N/A";
  for (const char* key : keys) {
    if (key == nullptr) break;
    auto it = profile.find(key);
    if (it == profile.end() || it->is_null()) continue;
    std::string text = jsonfmt::ValueText(*it);
    if (!text.empty()) return text;
  }
  return "N/A";
}

void RunMe(Context& ctx) {
  ctx.RequireAuth();
  auto info =
      WithProgress(ctx, "正在获取用户信息...", [&] { return client::GetMyInfo(ctx.client()); });
  if (!info) FailLine(ctx, "获取用户信息失败:", info.error().message);
  if (ctx.output.Json()) {
    PrintValue(ctx, *info);
    return;
  }
  struct Line {
    const char* label;
    const char* keys[2];  // tried in order; a second key may be absent
  };
  const Line lines[] = {
      {"用户ID", {"userID", "userCode"}},   {"用户名", {"userName", nullptr}},
      {"真实姓名", {"realName", nullptr}},  {"部门", {"departName", "department"}},
      {"部门ID", {"departCode", "deptId"}}, {"用户类型", {"userType", "type"}},
      {"手机号", {"userPhone", "phone"}},   {"邮箱", {"email", nullptr}},
      {"工作单位", {"workUnit", nullptr}},
  };
  SectionTitle(ctx, "当前登录用户:");
  for (const Line& line : lines)
    ctx.io.out << "  " << line.label << ": " << Yellow(ctx, PickProfileValue(*info, line.keys))
               << "\n";
}

// The run's settings: the stored login, with this run's --host and --token.
void RunStatus(Context& ctx) {
  const config::Settings& run = ctx.settings();
  const std::string& host = run.host.value;
  const ui::Palette& c = ctx.style.colors;
  SectionTitle(ctx, "登录状态" + OfProfile(ctx) + ":");
  ctx.io.out << "  API 地址: " << Yellow(ctx, host.empty() ? "未设置" : client::RedactUrl(host))
             << "\n";
  ctx.io.out << "  登录状态: " << (run.token.value.empty() ? c.Red + "未登录" : c.Green + "已登录")
             << c.Reset << "\n";
  if (const auto& user = run.stored.user) {
    const std::string& name = user->name.empty() ? user->userCode : user->name;
    ctx.io.out << "  用户名: " << Yellow(ctx, name) << "\n";
    ctx.io.out << "  部门: " << Yellow(ctx, user->department) << "\n";
  }
  if (!run.stored.lastLogin.empty())
    ctx.io.out << "  上次登录: " << Yellow(ctx, DisplayLastLogin(run.stored.lastLogin)) << "\n";
}

void AddUserCommands(cli::Command& group, Context& ctx) {
  {
    auto opts = std::make_shared<LoginOptions>();
    cli::Command& cmd = group.Add("login", "使用 API Key 登录");
    cmd.Flags().String(&opts->key, "key", "k", "", "API Key");
    cmd.Flags().Bool(&opts->basic, "basic", "", false, "使用 Basic Auth 方式");
    cmd.Flags().Bool(&opts->noSave, "no-save", "", false, "不保存登录状态");
    cmd.run = [&ctx, opts](cli::Command&, const std::vector<std::string>&) {
      RunLogin(*opts, ctx);
    };
  }
  {
    auto opts = std::make_shared<PasswordLoginOptions>();
    cli::Command& cmd = group.Add("login-password", "使用用户名密码登录 (备选方式)");
    cmd.Flags().String(&opts->username, "username", "u", "", "用户名");
    cmd.Flags().String(&opts->password, "password", "p", "", "密码");
    cmd.Flags().String(&opts->deptId, "dept-id", "d", "", "科室/中心ID (多中心账号必选)");
    cmd.Flags().Bool(&opts->noSave, "no-save", "", false, "不保存登录状态");
    cmd.run = [&ctx, opts](cli::Command&, const std::vector<std::string>&) {
      RunPasswordLogin(*opts, ctx);
    };
  }
  {
    cli::Command& cmd = group.Add("logout", "退出登录");
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>&) { RunLogout(ctx); };
  }
  {
    auto opts = std::make_shared<MeOptions>();
    cli::Command& cmd = group.Add("me", "查看当前登录用户信息");
    cmd.Flags().Bool(&opts->json, "json", "", false, "以 JSON 格式输出");
    cmd.run = [&ctx, opts](cli::Command&, const std::vector<std::string>&) { RunMe(ctx); };
  }
  {
    cli::Command& cmd = group.Add("status", "查看登录状态");
    cmd.run = [&ctx](cli::Command&, const std::vector<std::string>&) { RunStatus(ctx); };
  }
}

}  // namespace

namespace row {

const Table& UserTable() {
  static const Table table{
      .use = "user", .shortDesc = "用户认证相关命令", .extra = AddUserCommands};
  return table;
}

}  // namespace row

}  // namespace kelbar::cmd
