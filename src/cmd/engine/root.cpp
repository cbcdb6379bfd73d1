#include "cmd/engine/root.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>

#include "cmd/engine/completion_values.h"
#include "cmd/engine/help_topics.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/man_cmd.h"
#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/row_runner.h"
#include "cmd/engine/text_sink.h"
#include "config/config.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/store.h"
#include "ui/ui.h"
#include "util/utf8.h"

namespace kelbar::cmd {

namespace {

struct GlobalOptions {
  std::string host, token, proxy;
  std::string profile;                         // --profile: a named profile for this run
  std::string jq;                              // --jq: a filter for JSON output
  bool debug = false;                          // --debug: the HTTP trace
  bool csv = false, tsv = false, bom = false;  // a command's one table as delimited text
};

// What a command does with the run's profile when it does not exist yet.
enum class ProfileUse {
  kCreates,  // user login, user login-password, config set: makes it
  kNone,     // the commands about profiles themselves, help, completion, man
  kNeeds,    // every other command: a missing profile is an error
};

ProfileUse UseOf(const cli::Command& cmd) {
  std::string path = cmd.CommandPath();
  path = path.substr(std::min(path.size(), path.find(' ') + 1));
  for (const char* p : {"user login", "user login-password", "config set"}) {
    if (path == p) return ProfileUse::kCreates;
  }
  for (const char* p : {"config profiles", "config use", "config remove"}) {
    if (path == p) return ProfileUse::kNone;
  }
  const std::string first = path.substr(0, path.find(' '));
  if (first == "help" || first == "completion" || first == "man") return ProfileUse::kNone;
  return ProfileUse::kNeeds;
}

// Whether the command's own --json is on.
bool JsonFlagOn(cli::Command& cmd) {
  cli::Flag* f = cmd.FindFlag("json");
  return f != nullptr && f->type == cli::FlagType::Bool && f->get && f->get() == "true";
}

// The run's output mode from the global options and the command's --json;
// a combination that cannot be honoured is an error line before any
// request.
OutputMode DecideOutput(Context& ctx, cli::Command& cmd, const GlobalOptions& g) {
  OutputMode m;
  m.bom = g.bom;
  if (g.csv && g.tsv) ErrorLine(ctx, "--csv 与 --tsv 不能同时使用");
  const std::string table = g.csv ? "--csv" : "--tsv";
  const bool jq = cmd.Changed("jq");
  if (g.csv || g.tsv) {
    if (jq) ErrorLine(ctx, table + " 不能与 --jq 同时使用");
    if (JsonFlagOn(cmd)) ErrorLine(ctx, table + " 不能与 --json 同时使用");
    if (!cmd.oneTable) ErrorLine(ctx, cmd.CommandPath() + " 的输出不是单张表格，不支持 " + table);
    m.format = g.csv ? OutputFormat::Csv : OutputFormat::Tsv;
    return m;
  }
  if (g.bom) ErrorLine(ctx, "--bom 只能与 --csv 或 --tsv 一起使用");
  if (jq) {
    m.format = OutputFormat::Jq;
  } else if (JsonFlagOn(cmd)) {
    m.format = OutputFormat::Json;
  }
  return m;
}

// Chooses the run's profile (a name that cannot be one is refused before
// anything else), refuses a --host that cannot work, reads the profile's
// file and builds the run's effective settings from it, the global options
// and the environment. Nothing here writes a file.
void PreRun(Context& ctx, cli::Command& cmd, const GlobalOptions& g) {
  ctx.output = DecideOutput(ctx, cmd, g);
  // Delimited text carries the cells only: no colour codes in them.
  if (ctx.output.Delimited()) ctx.style.colors = ui::ColorPalette(false);
  const bool optionGiven = cmd.Changed("profile");
  if (optionGiven && !config::ValidProfileName(g.profile) && g.profile != config::kDefaultProfile)
    ErrorLine(ctx, config::InvalidProfileText(g.profile));
  if (std::string fromEnv = ctx.env.Get("KEL_PROFILE"); !optionGiven && !fromEnv.empty() &&
                                                        !config::ValidProfileName(fromEnv) &&
                                                        fromEnv != config::kDefaultProfile) {
    ErrorLine(ctx, "KEL_PROFILE: " + config::InvalidProfileText(fromEnv));
  }
  if (!g.host.empty()) {
    if (auto valid = config::CheckHost(g.host); !valid) ErrorLine(ctx, valid.error().message);
  }
  auto dir = config::GetConfigDir(ctx.env);
  if (!dir) ErrorLine(ctx, "读取配置失败: " + dir.error().message);
  auto choice = config::ChooseProfile(optionGiven, g.profile, ctx.env, *dir);
  if (!choice) ErrorLine(ctx, "读取配置失败: " + choice.error().message);
  const std::string& name = choice->name;
  if (!name.empty() && UseOf(cmd) == ProfileUse::kNeeds && !config::ProfileExists(*dir, name)) {
    ErrorLine(ctx, "profile 不存在: " + name + "，可用的 profile 见 kelbar config profiles");
  }
  std::optional<config::Store> store;
  if (name.empty()) {
    auto byDefault = config::Store::Default(ctx.env);
    if (!byDefault) ErrorLine(ctx, "读取配置失败: " + byDefault.error().message);
    store.emplace(std::move(*byDefault));
  } else {
    store.emplace(config::ProfileStore(*dir, name));
  }
  config::Loaded loaded = store->Load();
  if (loaded.error) ErrorLine(ctx, "读取配置失败: " + loaded.error->message);
  config::Settings settings =
      config::Resolve(loaded.config, {.host = g.host, .token = g.token, .proxy = g.proxy}, ctx.env);
  settings.profile = name;
  ctx.SetConfigDir(*dir);
  ctx.SetSettings(std::move(*store), std::move(settings));
  ctx.debug = g.debug || DebugFromEnv(ctx.env);
}

}  // namespace

bool DebugFromEnv(const Env& env) {
  std::string v = env.Get("KELBAR_DEBUG");
  return !v.empty() && v != "0" && v != "false";
}

std::unique_ptr<cli::Command> NewRootCommand(Context& ctx) {
  const ui::Palette& colors = ctx.style.colors;
  auto root = std::make_unique<cli::Command>(
      "kelbar", colors.Cyan + "Kelbaro专病数据库系统 CLI 工具" + colors.Reset);
  root->version = Version;
  root->versionText = std::string("kelbar version ") + Version + " (commit: " + GitCommit +
                      ", built: " + BuildDate + ")\n";

  auto g = std::make_shared<GlobalOptions>();
  root->PersistentFlags().String(&g->host, "host", "H", "", "API 服务器地址");
  root->PersistentFlags().String(&g->token, "token", "t", "", "认证 Token");
  root->PersistentFlags().String(&g->proxy, "proxy", "", "",
                                 "HTTP 代理地址 (如 http://127.0.0.1:7897)");
  // Left out of the flag lists of help and completion, whose layout scripts
  // and users know; `kelbar help environment` (KEL_PROFILE) and the config
  // commands' help describe it, and its values complete.
  cli::Flag& profile = root->PersistentFlags().String(
      &g->profile, "profile", "", "", "本次运行使用的 profile (亦可设 KEL_PROFILE)");
  profile.completeValues = [&ctx] {
    std::vector<std::string> names{std::string(config::kDefaultProfile)};
    if (auto dir = config::GetConfigDir(ctx.env)) {
      for (std::string& n : config::NamedProfiles(*dir)) names.push_back(std::move(n));
    }
    return names;
  };
  root->PersistentFlags().String(&g->jq, "jq", "", "", "用 jq 表达式过滤 JSON 输出 (隐含 --json)");
  root->PersistentFlags().Bool(&g->debug, "debug", "", false,
                               "在标准错误上输出 HTTP 请求跟踪 (亦可设 KELBAR_DEBUG=1)");
  root->PersistentFlags().Bool(&g->csv, "csv", "", false,
                               "把命令输出的表格写成 CSV (RFC 4180，UTF-8)");
  root->PersistentFlags().Bool(&g->tsv, "tsv", "", false, "把命令输出的表格写成 TSV (制表符分隔)");
  root->PersistentFlags().Bool(&g->bom, "bom", "", false,
                               "CSV/TSV 前加 UTF-8 字节顺序标记 (供需要它的电子表格程序)");
  root->persistentPreRun = [&ctx, g](cli::Command& cmd, const std::vector<std::string>&) {
    PreRun(ctx, cmd, *g);
  };
  // --jq is applied or refused, on every command alike.
  root->persistentCheck = [&ctx, g](cli::Command& cmd, const std::vector<std::string>&) {
    if (cmd.Changed("jq")) CheckJqFilter(ctx, cmd, g->jq);
  };

  // Only the group that the command words name is built; help, completion
  // and suggestions build the others when they list them.
  for (const row::Table* table : row::AllTables()) {
    root->AddLazy(table->use, table->aliases,
                  [&ctx, table] { return row::BuildGroup(ctx, *table); });
    // api keeps its place after config (the order of suggestions).
    if (table == &row::ConfigTable()) {
      RegisterApiCmd(*root, ctx);
      root->FindChild("api")->printsJson = true;  // the replies, as JSON
    }
  }

  root->topics = HelpTopics();
  root->InitDefaultCommands();
  if (cli::Command* help = root->FindChild("help")) {
    help->examples.push_back({"一个主题：批量导入的目录结构", "kelbar help import"});
  }
  root->valueSource = [&ctx](const std::string& name) { return CompletionValues(ctx, name); };
  RegisterManCmd(*root, ctx);
  return root;
}

int Execute(const std::vector<std::string>& argv, IO& io, const Env& env) {
  return Execute(argv, io, env, nullptr);
}

int Execute(const std::vector<std::string>& argv, IO& io, const Env& env,
            const std::function<void(cli::Command&, Context&)>& extend) {
  ui::Style style;
  // Whatever escapes a command (a conversion, an allocation, a type error in
  // a renderer) still ends with its line and status 1, never an abort.
  auto fail = [&](std::string_view what) {
    // Once the sinks are gone, the colours are written as their codes.
    const ui::Palette colors =
        TextSink::Of(io.err) ? style.colors : ui::ColorPalette(style.colors.On());
    io.err << colors.Red << "错误:" << colors.Reset << " " << utf8::TerminalSafe(what) << "\n";
    return 1;
  };
  auto run = [&]() -> int {
    try {
      style = ui::StyleFromEnv(env);
      // The run's colours are marks that only its sinks write as codes.
      style.colors = ui::MarkedPalette(style.colors.On());
      SinkGuard sink(io.out, io.err, style.colors);
      Context ctx(io, env, style);
      auto root = NewRootCommand(ctx);
      if (extend) extend(*root, ctx);
      try {
        if (auto err = root->Execute(argv, io.out, io.err)) return fail(*err);
      } catch (const cli::ExitRun& e) {
        // The failure line is out; on a terminal, what to do about it.
        if (e.code == 1) NextStepHint(ctx);
        throw;
      }
    } catch (const cli::ExitRun& e) {
      return e.code;
    } catch (const std::exception& e) {
      return fail(std::string("内部错误: ") + e.what());
    } catch (...) {
      return fail("内部错误");
    }
    return 0;
  };
  int code = run();
  // Output that could not be written (a full disk, a closed descriptor) is
  // a failure too: status 0 says that all of it arrived.
  io.out.flush();
  if (!io.out) {
    fail("写入标准输出失败");
    if (code == 0) code = 1;
  }
  return code;
}

}  // namespace kelbar::cmd
