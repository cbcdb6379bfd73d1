// Thin commands as data. Many commands are one request printed as JSON (or
// through a small renderer); each is declared as a Row and run by the one
// generic handler, so a path typo, a missing query parameter or a wrong
// method shows up in a single test that walks every row of every table.
//
// Order of work for every row:
//   RequireAuth; [--yes guard when guardFirst]; module resolution; required
//   values; path; body (-f file or flags); --dry-run; [--yes guard];
//   progress note; the request; failure line or the printed reply.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "cmd/context.h"
#include "util/result.h"

namespace kelbar::cmd::thin {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The parsed command line of one thin command: positional arguments and the
// flag values by long name.
struct Inputs {
  std::vector<std::string> args;
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> bools;
  std::map<std::string, int> ints;
  std::set<std::string> changed;  // flags given on the command line
  std::string module;             // resolved module, when the row has one

  std::string Str(const std::string& flag) const;
  bool Bool(const std::string& flag) const;
  int Int(const std::string& flag) const;
  // {n}: the n-th positional argument (1-based); empty when absent.
  std::string Arg(size_t n) const;
};

// Where a path placeholder or a query value comes from.
struct Source {
  enum class Kind { Arg, Flag, Module, Literal };
  Kind kind = Kind::Literal;
  size_t index = 0;  // Arg: 1-based
  std::string text;  // Flag: long name; Literal: the value

  // String flags give their text, int flags their decimal text, bool flags
  // "true" when set and "" otherwise (so an unset bool sends nothing).
  std::string Resolve(const Inputs& in) const;
};
Source Arg(size_t n);
Source FlagValue(std::string name);
Source ModuleValue();
Source Literal(std::string value);

struct FlagSpec {
  std::string name;
  std::string shorthand;
  std::string usage;
  cli::FlagType type = cli::FlagType::String;
  std::string def;        // as text: "", "true", "20"
  bool required = false;  // enforced by the framework
};
FlagSpec Str(std::string name, std::string shorthand, std::string usage, std::string def = "");
FlagSpec Bool(std::string name, std::string shorthand, std::string usage, bool def = false);
FlagSpec Int(std::string name, std::string shorthand, std::string usage, int def);
FlagSpec Required(FlagSpec f);
// --json, no short letter: "以JSON格式输出" unless another help text is given.
FlagSpec JsonFlag(std::string usage = "以JSON格式输出");

// -m/--module, or else the optional last positional argument {argIndex}
// (0: no positional form). Empty after both: error line `missing`. The row
// declares the flag itself.
struct ModuleSpec {
  bool enabled = false;
  size_t argIndex = 0;
  std::string missing = "必须提供 -m, --module";
  std::string flag = "module";
};
// The module from -m or the argument {argIndex}.
ModuleSpec ModuleFrom(size_t argIndex, std::string missing = "必须提供 -m, --module");

// An error line (exit 1) before any request when any of the flags is empty.
struct Require {
  std::vector<std::string> flags;
  std::string message;
};

struct QueryParam {
  std::string key;
  Source from;
};

// A path format chosen instead of the main one when a flag is non-empty
// (e.g. a narrower listing under a schema).
struct PathVariant {
  std::string whenFlag;
  std::string format;
  std::vector<Source> args;
};

enum class FileShape { Object, Any, Array };

struct BodySpec {
  enum class Kind { None, Flags, File, FileOrFlags };
  Kind kind = Kind::None;
  // Flags / FileOrFlags: the form built from the inputs.
  std::function<OrderedJson(const Inputs&)> build;
  // File / FileOrFlags: the flag naming a JSON file; when non-empty, the file
  // is the whole body (flag-built members are ignored).
  std::string fileFlag = "file";
  FileShape fileShape = FileShape::Object;
  std::string fileError = "读取表单文件失败";
  bool dryRun = false;  // adds --dry-run: print the body, send nothing
  std::string dryRunUsage = "只打印将要提交的表单";
};

// Body from flags only; from -f or else flags; from -f only.
BodySpec FlagsBody(std::function<OrderedJson(const Inputs&)> build, bool dryRun = false);
BodySpec FileOrFlagsBody(std::function<OrderedJson(const Inputs&)> build, bool dryRun = true);
BodySpec FileBody(FileShape shape = FileShape::Any, bool dryRun = true);

enum class JsonMode { Flag, On, Off };

using RenderFn = std::function<void(Context&, const Json& data)>;
// Replaces the standard printing of a successful reply.
using PrintFn = std::function<void(Context&, const client::ApiResponse&, const Inputs&)>;

struct Confirm {
  std::string what;   // "删除实验": hint "该操作会删除实验，确认执行请加 --yes"
  std::string usage;  // help of --yes: "确认删除"
  bool guardFirst = false;  // checked right after RequireAuth
};

// One thin command. Tables build rows fluently:
//   Row("list <moduleId> <patientIndex>", "获取患者所有的检查报告列表")
//       .Args(cli::ExactArgs(2)).Flags({JsonFlag()})
//       .Get("/api/v1/webconsole/examination/patient/%s/%s", {Arg(1), Arg(2)})
//       .Progress("正在查询检查列表...").FailPrefix("查询失败:").Render(RenderRecords)
struct Row {
  Row(std::string use, std::string shortDesc)
      : use(std::move(use)), shortDesc(std::move(shortDesc)) {}

  std::string use;
  std::string shortDesc;
  std::vector<std::string> aliases;
  cli::ArgRule args;  // none: any number of arguments
  std::vector<FlagSpec> flags;

  std::string method = "GET";
  std::string path;  // "%s" placeholders, filled from pathArgs, each escaped
  std::vector<Source> pathArgs;
  std::vector<PathVariant> pathVariants;
  std::vector<QueryParam> query;
  BodySpec body;

  ModuleSpec module;
  std::vector<Require> checks;
  std::optional<Confirm> confirm;

  std::string progress;    // progress note text, or none
  std::string failPrefix;  // "查询失败:"; empty: the "错误:" error line
  JsonMode json = JsonMode::Flag;
  RenderFn render;  // used when JSON mode is off
  PrintFn print;    // optional full replacement of printing

  Row& Aliases(std::vector<std::string> a) { return aliases = std::move(a), *this; }
  Row& Args(cli::ArgRule rule) { return args = std::move(rule), *this; }
  Row& Flags(std::vector<FlagSpec> fs) {
    for (auto& f : fs) flags.push_back(std::move(f));
    return *this;
  }
  Row& Request(std::string m, std::string fmt, std::vector<Source> sources = {}) {
    method = std::move(m);
    path = std::move(fmt);
    pathArgs = std::move(sources);
    return *this;
  }
  Row& Get(std::string fmt, std::vector<Source> s = {}) { return Request("GET", fmt, s); }
  Row& Post(std::string fmt, std::vector<Source> s = {}) { return Request("POST", fmt, s); }
  Row& Put(std::string fmt, std::vector<Source> s = {}) { return Request("PUT", fmt, s); }
  Row& Delete(std::string fmt, std::vector<Source> s = {}) { return Request("DELETE", fmt, s); }
  // Another path format, used when the flag is non-empty.
  Row& When(std::string flag, std::string fmt, std::vector<Source> sources) {
    pathVariants.push_back({std::move(flag), std::move(fmt), std::move(sources)});
    return *this;
  }
  Row& Query(std::string key, Source from) {
    query.push_back({std::move(key), std::move(from)});
    return *this;
  }
  Row& Body(BodySpec b) { return body = std::move(b), *this; }
  Row& Module(ModuleSpec m) { return module = std::move(m), *this; }
  Row& Check(std::vector<std::string> fs, std::string message) {
    checks.push_back({std::move(fs), std::move(message)});
    return *this;
  }
  Row& Guard(std::string what, std::string usage, bool guardFirst = false) {
    confirm = thin::Confirm{std::move(what), std::move(usage), guardFirst};
    return *this;
  }
  Row& Progress(std::string text) { return progress = std::move(text), *this; }
  Row& FailPrefix(std::string prefix) { return failPrefix = std::move(prefix), *this; }
  Row& JsonOutput(JsonMode mode) { return json = mode, *this; }
  Row& Render(RenderFn fn) { return render = std::move(fn), *this; }
  Row& Print(PrintFn fn) { return print = std::move(fn), *this; }
};

struct Table {
  std::string group;  // command path below the root: "examine"
  std::vector<Row> rows;
};

// The request a row makes for the given inputs (module already resolved).
struct Planned {
  std::string method;
  std::string path;  // escaped, without the query
  client::Query query;
  std::optional<OrderedJson> body;
};

// Path, query and flag-built body; file bodies are read by the handler. The
// error is a refused path value.
Result<Planned> Plan(const Row& row, const Inputs& in);

// Resolves the module into in.module; false when the row needs one and
// neither the flag nor the positional form gave it.
bool ResolveModule(const Row& row, Inputs& in);

// Adds every row of the table as a subcommand of group.
void RegisterRows(cli::Command& group, Context& ctx, const std::vector<Row>& rows);

// The generic handler.
void RunRow(Context& ctx, const Row& row, Inputs& in);

// Every table of thin commands, for registration checks and tests.
const Table& ExamineTable();
std::vector<const Table*> AllTables();

}  // namespace kelbar::cmd::thin
