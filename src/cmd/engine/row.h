// Commands as data. Most commands are one request whose reply is printed
// as JSON or through a small renderer; each is declared as a Row of a Table
// and run by the one generic handler, so a path typo, a missing query value,
// a wrong body member or a wrong method shows up in the single test that
// walks every row of every table through the real command tree.
//
// Order of work for every row:
//   RequireAuth; [--yes guard when guardFirst]; module resolution; checks;
//   path and query; body (-f file or flags); --dry-run; [--yes guard];
//   progress note; the request (or the row's action); the output.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "cmd/engine/context.h"
#include "cmd/engine/list_data.h"
#include "cmd/engine/output.h"
#include "util/result.h"

namespace kelbar::cmd::row {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reading a flag that the row did not declare: a fault in the table, never a
// silent empty value. The handler turns it into an error line.
struct UndeclaredFlag {
  std::string name;
};

// The parsed command line of one row command: positional arguments and the
// flag values by long name. Only declared flags have entries.
struct Inputs {
  std::vector<std::string> args;
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> bools;
  std::map<std::string, int> ints;
  std::set<std::string> changed;  // flags given on the command line
  std::string module;             // resolved module, when the row has one

  // Each throws UndeclaredFlag for a flag the row did not declare.
  std::string Str(const std::string& flag) const;
  bool Bool(const std::string& flag) const;
  int Int(const std::string& flag) const;
  // Whether the flag was given on the command line.
  bool Given(const std::string& flag) const;
  bool Declared(const std::string& flag) const;
  // {n}: the n-th positional argument (1-based); empty when absent.
  std::string Arg(size_t n) const;
};

// Where a path value, a query value or a body member comes from.
struct Source {
  enum class Kind { Arg, Flag, Module, Literal, First, Choice };
  Kind kind = Kind::Literal;
  size_t index = 0;                // Arg: 1-based
  std::string text;                // Flag: long name; Literal: the value; Choice: otherwise
  std::vector<Source> candidates;  // First: the first non-empty of these; Choice: the value
  std::vector<std::pair<std::string, std::string>> choices = {};  // Choice: value -> text

  // String flags give their text, int flags their decimal text, bool flags
  // "true" when set and "" otherwise (so an unset bool sends nothing).
  std::string Resolve(const Inputs& in) const;
  // The flags this source reads (for the table checks).
  std::vector<std::string> Flags() const;
};
Source Arg(size_t n);
Source FlagValue(std::string name);
Source ModuleValue();
Source Literal(std::string value);
Source FirstOf(std::vector<Source> candidates);
// The text paired with the value of from (compared exactly), else otherwise.
Source Choose(Source from, std::vector<std::pair<std::string, std::string>> choices,
              std::string otherwise);

// When a query value or a body member is sent.
enum class Send {
  NonEmpty,  // left out when its text is empty
  NonZero,   // left out when empty or "0"
  Positive,  // left out unless a decimal number above 0
  Always,    // always (an empty query value is still dropped by the encoder)
  Given,     // only when its flag was given on the command line
};

// The JSON type of a body member.
enum class Type {
  Text,       // the text
  Int,        // a JSON integer (the text when it is not a decimal integer)
  Bool,       // true when the text is "true"
  List,       // the text split at every comma, empty pieces and blanks kept
  TrimList,   // split at every comma, pieces trimmed, empty pieces dropped
  IntOrText,  // a JSON integer when the text is a decimal 64-bit integer, else the text
};

struct QueryParam {
  std::string key;
  Source from;
  Send send = Send::NonEmpty;
};

// One member of a form body. A name with dots ("segmentation.geometry") is a
// member of a nested object, created when the member is sent.
struct Member {
  std::string name;
  Source from;
  Send send = Send::NonEmpty;
  Type type = Type::Text;
};

struct FlagSpec {
  std::string name;
  std::string shorthand;
  std::string usage;
  cli::FlagType type = cli::FlagType::String;
  std::string def;                        // as text: "", "true", "20"
  bool required = false;                  // enforced by the framework
  std::vector<std::string> choices = {};  // the values completion offers
};
FlagSpec Str(std::string name, std::string shorthand, std::string usage, std::string def = "");
FlagSpec Bool(std::string name, std::string shorthand, std::string usage, bool def = false);
FlagSpec Int(std::string name, std::string shorthand, std::string usage, int def);
FlagSpec Required(FlagSpec f);
// --json, no short letter: "以JSON格式输出" unless another help text is given.
FlagSpec JsonFlag(std::string usage = "以JSON格式输出");

// The module: from -m/--module, else from the optional positional argument
// {argIndex} (0: none). Rows whose usage ends in "[moduleId]" get it, the
// flag and the argument rule derived at registration.
struct ModuleSpec {
  bool enabled = false;
  size_t argIndex = 0;
  std::string missing = "必须提供 -m, --module";
  std::string flag = "module";
  std::string usage = "模块ID";
  bool required = false;  // the flag is required by the framework
};
// A module from -m only (no positional form).
ModuleSpec ModuleFlag(bool required = false, std::string missing = "必须提供 -m, --module");
// A module from -m or else the positional argument {argIndex}, with its own
// missing-module line.
ModuleSpec PositionalModule(size_t argIndex, std::string missing);

// Paging: two int flags and the two values they fill, in the query or in
// the form body.
struct Paging {
  std::string pageKey = "page";
  std::string sizeKey = "pageSize";
  std::string pageFlag = "page";
  std::string sizeFlag = "page-size";
  int page = 1;
  int size = 20;
  std::string pageUsage = "页码";
  std::string sizeUsage = "每页条数";
  Send send = Send::Always;
  bool inBody = false;
};
// page/pageSize from --page/--page-size (1, size).
Paging PagePageSize(int size = 20);
// current/size from --page/--page-size (1, size).
Paging CurrentSizeFromPage(int size = 20);
// current/size from --current/--size (1, size).
Paging CurrentSize(int size = 10, std::string pageUsage = "当前页");

// A check before any request: an error line when it fails.
struct Check {
  enum class Kind { NonEmpty, OneOf, Exclusive };
  Kind kind = Kind::NonEmpty;
  std::vector<Source> values;        // NonEmpty: each must be non-empty; OneOf: the first
  std::vector<std::string> allowed;  // OneOf
  std::vector<std::string> flags;    // Exclusive: at most one of these given
  std::string message;
};
Check NonEmpty(std::vector<Source> values, std::string message);
Check OneOf(Source value, std::vector<std::string> allowed, std::string message);
Check Exclusive(std::vector<std::string> flags, std::string message);

// A path format chosen instead of the main one when a flag is non-empty.
struct PathVariant {
  std::string whenFlag;
  std::string format;
  std::vector<Source> args;
};

enum class FileShape { Object, Any, Array };

struct BodySpec {
  enum class Kind {
    None,
    Form,        // members from the inputs
    File,        // the -f JSON file is the body
    FileOrForm,  // the -f JSON file when given, else the members
  };
  Kind kind = Kind::None;
  std::vector<Member> members;
  // Set over a file's object (File): members replacing the file's values.
  std::vector<Member> overrides;
  std::string fileFlag = "file";
  FileShape fileShape = FileShape::Object;
  // File: an empty flag still reads (and fails on) the empty path; otherwise
  // an empty flag means no file.
  bool fileRequired = false;
  // Prefix of the reading error: "读取表单文件失败" gives the error line
  // "读取表单文件失败: " + the reading error; empty gives the reading error alone.
  std::string fileError = "读取表单文件失败";
  bool sortKeys = true;  // members in ascending order of their names
  bool dryRun = false;   // adds --dry-run: print the body, send nothing
  std::string dryRunUsage = "只打印将要提交的表单";
};

// Form from members; -f file or else members; -f file only.
BodySpec Form(std::vector<Member> members, bool dryRun = false);
BodySpec FileOrForm(std::vector<Member> members, bool dryRun = true);
BodySpec FileBody(FileShape shape = FileShape::Any, bool dryRun = true);

enum class JsonMode { Flag, On, Off };

// A success line wholly green ("✓ text"), or a green mark then plain text.
enum class LineStyle { Green, Mark };

// One renderer signature: the decoded data (null when it did not decode) and
// the inputs.
using RenderFn = std::function<void(Context&, const Json& data, const Inputs&)>;
// A renderer of lists that may be long: the data with its elements decoded
// one at a time (see ListData).
using ListRenderFn = std::function<void(Context&, const ListData& data, const Inputs&)>;

// Where a reply or a downloaded payload ends up.
struct OutputSpec {
  enum class Kind {
    Reply,    // the reply's data: JSON per the mode, or the renderer
    Success,  // JSON per the mode, else the fixed success line
    Text,     // a JSON text data printed as text, anything else as JSON
    File,     // a download written to a file (flag or default name)
    RawText,  // a raw download: written to the file flag, else printed
  };
  Kind kind = Kind::Reply;
  JsonMode json = JsonMode::Flag;
  RenderFn render;
  ListRenderFn renderList;  // instead of render
  std::string line;  // Success: the green line; File/RawText: the saved line "已保存到: %s"
  LineStyle style = LineStyle::Green;
  std::string fileFlag = "output";
  std::vector<Source> defaultName;  // File: the default name, pieces joined
  bool absolutePath = false;        // File: the saved line shows the absolute path
  std::string fetchError;           // RawText, File: error-line prefix of a failed fetch
  // File: appended to the chosen path (flag or default name) when its last
  // element has no "." in it.
  std::string extension;
  // Reply: what the data is read as, in every output mode (--json too).
  DataShape shape = DataShape::Any;
};

// A poll: the row's request repeated until step says stop, a deadline or
// Ctrl-C. step prints what it wants and returns whether to keep polling;
// while the loop runs, ctx.io.clock is the clock it polls with (for the time
// of day of status lines).
struct PollSpec {
  std::string whenFlag = "watch";  // polling only when this bool flag is set
  std::string intervalFlag = "interval";
  std::string timeoutFlag = "timeout";
  int fallbackInterval = 5;  // seconds, when the flag is 0 or negative
  std::string requestError;  // error-line prefix of a failed poll ("查询状态出错")
  std::function<bool(Context&, const Json& data, const Inputs&)> step;
  std::function<std::string(const Inputs&)> timeoutLine;  // the error line text
  std::function<void(Context&, const client::ApiResponse&, const Json& data, const Inputs&)> done;
};

// A row's own action in place of the one request: it gets the planned path
// and query (after the checks, the --yes guard and any refused path value)
// and does the rest itself: a body of its own, a dry run, the output.
struct Planned;
using ActionFn = std::function<void(Context&, const Inputs&, const Planned&)>;

struct Confirm {
  std::string what;   // "删除实验": hint "该操作会删除实验，确认执行请加 --yes"
  std::string usage;  // help of --yes: "确认删除"
  bool guardFirst = false;  // checked right after RequireAuth
};

// One row command. Tables build rows fluently:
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
  cli::ArgRule args;  // none: any number of arguments (or derived from [moduleId])
  std::vector<FlagSpec> flags;

  std::string method = "GET";
  std::string path;  // "%s" placeholders, filled from pathArgs, each escaped
  std::vector<Source> pathArgs;
  std::vector<PathVariant> pathVariants;
  std::vector<QueryParam> query;
  // The query goes out in the order declared, not with keys ascending.
  bool queryInOrder = false;
  std::optional<Paging> paging;
  // Set when the row is completed from its paging: the values --all and
  // --limit walk the pages with.
  std::optional<Paging> pagedBy;
  BodySpec body;

  ModuleSpec module;
  std::vector<row::Check> checks;
  std::optional<Confirm> confirm;

  std::string progress;    // progress note text, or none
  std::string failPrefix;  // "查询失败:"; empty: the "错误:" error line
  // "获取总结失败": a failed request is the error line "获取总结失败: " + its error.
  std::string errorPrefix;
  OutputSpec output;
  std::optional<PollSpec> poll;
  ActionFn action;
  // What the row prints is one table, which --csv and --tsv can write.
  bool oneTable = false;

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
  Row& Query(std::string key, Source from, Send send = Send::NonEmpty) {
    query.push_back({std::move(key), std::move(from), send});
    return *this;
  }
  // The operation fixes the order of its query: sent as declared.
  Row& QueryInOrder() { return queryInOrder = true, *this; }
  Row& Paged(Paging p) { return paging = std::move(p), *this; }
  Row& Body(BodySpec b) { return body = std::move(b), *this; }
  Row& Module(ModuleSpec m) { return module = std::move(m), *this; }
  Row& Check(row::Check c) { return checks.push_back(std::move(c)), *this; }
  // Every named flag must be non-empty.
  Row& Check(std::vector<std::string> fs, std::string message);
  Row& Guard(std::string what, std::string usage, bool guardFirst = false) {
    confirm = row::Confirm{std::move(what), std::move(usage), guardFirst};
    return *this;
  }
  Row& Progress(std::string text) { return progress = std::move(text), *this; }
  Row& FailPrefix(std::string prefix) { return failPrefix = std::move(prefix), *this; }
  Row& ErrorPrefix(std::string prefix) { return errorPrefix = std::move(prefix), *this; }
  Row& Action(ActionFn fn) { return action = std::move(fn), *this; }
  // The renderer prints one table, through the table writer.
  Row& OneTable() { return oneTable = true, *this; }
  Row& JsonOutput(JsonMode mode) { return output.json = mode, *this; }
  Row& Render(RenderFn fn) {
    output.kind = OutputSpec::Kind::Reply;
    output.render = std::move(fn);
    return *this;
  }
  Row& RenderList(ListRenderFn fn) {
    output.kind = OutputSpec::Kind::Reply;
    output.renderList = std::move(fn);
    return *this;
  }
  // The operation reads its data as this shape: data of another kind (not
  // JSON, a number for a list) is the row's failure, with or without --json.
  Row& Decodes(DataShape shape) { return output.shape = shape, *this; }
  // JSON per the mode, else the green "✓ line".
  Row& SuccessOutput(std::string line) {
    output.kind = OutputSpec::Kind::Success;
    output.line = std::move(line);
    return *this;
  }
  // A JSON text data printed as text (Markdown, XML), anything else as JSON.
  Row& TextOutput() { return output.kind = OutputSpec::Kind::Text, *this; }
  // The reply body streamed into the file named by the flag, or else the
  // default name; then the green "✓ " + savedLine with the path.
  Row& Download(std::string fileFlag, std::vector<Source> defaultName, std::string savedLine,
                LineStyle style = LineStyle::Green, bool absolutePath = false);
  // The reply body held whole: written to the file flag when given (then the
  // green mark and savedLine), else printed as text. A failed fetch is the
  // error line fetchError + ": " + the error.
  Row& RawDownload(std::string fileFlag, std::string fetchError, std::string savedLine);
  // A failed Download as the error line prefix + ": " + the error instead of the
  // fail prefix.
  Row& DownloadError(std::string prefix) { return output.fetchError = std::move(prefix), *this; }
  // An Excel export: the -o/--output flag, the progress line, the fail prefix
  // "导出失败:" and a Download into the flag's file, by default namePrefix +
  // argument nameArg + ".xlsx".
  Row& ExcelExport(std::string progressLine, std::string namePrefix, size_t nameArg,
                   std::string savedLine);
  // Download: ext added to a chosen path that has no extension.
  Row& DefaultExtension(std::string ext) { return output.extension = std::move(ext), *this; }
  Row& Poll(PollSpec p) { return poll = std::move(p), *this; }
};

// A group of commands: its own help and the rows, plus hand-written commands
// added after the rows. A table is cheap to hold: its rows and commands are
// made only when the group is built, which a run does only for the group its
// command words name. Written with designated initialisers:
//   {.use = "examine", .shortDesc = "…", .aliases = {"exam"}, .rows = ExamineRows}
struct Table {
  std::string use;  // the group's Use: "examine"
  std::string shortDesc;
  std::vector<std::string> aliases = {};
  std::string longDesc = {};
  std::vector<Row> (*rows)() = nullptr;
  void (*extra)(cli::Command& group, Context& ctx) = nullptr;
};

// The request a row makes for the given inputs (module already resolved).
struct Planned {
  std::string method;
  std::string path;  // escaped, without the query
  client::Query query;
  std::optional<OrderedJson> body;  // a JSON body built from members
};

}  // namespace kelbar::cmd::row
