// The run side of rows: the one generic handler, its outputs and
// actions (download, raw download, upload, poll), and table registration.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "client/download.h"
#include "cmd/engine/default_name.h"
#include "cmd/engine/examples.h"
#include "cmd/engine/output.h"
#include "cmd/engine/paged_list.h"
#include "cmd/engine/poll.h"
#include "cmd/engine/row_runner.h"
#include "cmd/engine/stdout_download.h"
#include "json/json_index.h"
#include "json/json_text.h"
#include "transfer/paged_walk.h"
#include "util/fs.h"

namespace kelbar::cmd::row {
namespace {

bool ShapeFits(const Json& v, FileShape shape) {
  switch (shape) {
    case FileShape::Object:
      return v.is_object();
    case FileShape::Array:
      return v.is_array();
    case FileShape::Any:
      return true;
  }
  return true;
}

// Does not return, because an error line unwinds the run, so ReadBody can use the parsed value
// right after its checks. With a fileError of "X" and a message of "Y" the line reads "X: Y"; with
// no fileError it is the message alone.
[[noreturn]] void FileError(Context& ctx, const BodySpec& b, const std::string& message) {
  ErrorLine(ctx, b.fileError.empty() ? message : b.fileError + ": " + message);
}

// The body to send: the member-built form, or what the -f file gives.
client::Body ReadBody(Context& ctx, const Row& row, const Inputs& in, Planned& p) {
  using K = BodySpec::Kind;
  const BodySpec& b = row.body;
  if (b.kind == K::None || b.kind == K::Form) {
    return p.body ? client::Body(*p.body) : client::Body();
  }
  std::string path = in.Str(b.fileFlag);
  // An optional file that was not given leaves the member-built body from Plan in place. A
  // required one goes on to ReadJsonFile even with an empty path.
  if (path.empty() && !b.fileRequired) {
    return p.body ? client::Body(*p.body) : client::Body();
  }
  auto value = ReadJsonFile(path);
  if (!value) FileError(ctx, b, value.error().message);
  // FileShape::Any fits every value, so only Array and Object can reach the message below.
  if (!ShapeFits(*value, b.fileShape)) {
    const char* want = b.fileShape == FileShape::Array ? "数组" : "对象";
    FileError(ctx, b, std::string("解析 JSON 失败: 顶层不是 JSON ") + want);
  }
  // Overrides win over the file: {"a":1,"b":2} with an override a=5 is sent as {"a":5,"b":2}. Each
  // replaces the whole top-level member and does not merge into a nested one. An array body is
  // left as it was read.
  if (!b.overrides.empty() && value->is_object()) {
    OrderedJson set = BuildMembers(b.overrides, in, false);
    for (const auto& [name, v] : set.items()) (*value)[name] = Json(v);
  }
  // Stored in the plan as well as returned, because the dry run, row.action, RunRawDownload and
  // RunPaged take the body from there and not from the returned value.
  p.body = OrderedJson(*value);
  return *p.body;
}

// JsonMode::Flag follows the run's output mode, which the pre-run took
// from the row's --json (and --jq).
bool JsonOn(const Context& ctx, const OutputSpec& out) {
  switch (out.json) {
    case JsonMode::On:
      return true;
    case JsonMode::Off:
      return false;
    case JsonMode::Flag:
      return ctx.output.Json();
  }
  return false;
}

// Puts the path in place of the first "%s" of the row's line; a line without one is printed as it
// stands.
void SavedLine(Context& ctx, const OutputSpec& out, const std::string& path) {
  std::string text = out.line;
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, path);
  if (out.style == LineStyle::Green) {
    SuccessLine(ctx, text);
  } else {
    SuccessMark(ctx, text);
  }
}

// The order of the tests counts, since ErrorLine does not return: errorPrefix wins over
// failPrefix, a row with neither gets the bare message, and FailLine is reached only with a
// failPrefix.
[[noreturn]] void Failed(Context& ctx, const Row& row, const std::string& message) {
  if (!row.errorPrefix.empty()) ErrorLine(ctx, row.errorPrefix + ": " + message);
  if (row.failPrefix.empty()) ErrorLine(ctx, message);
  FailLine(ctx, row.failPrefix, message);
}

// A data that is a JSON text is printed as that text (Markdown, XML);
// anything else goes to the printer in JSON mode, as it is when it is not
// JSON.
void PrintText(Context& ctx, client::ApiResponse&& resp) {
  const std::string& data = resp.data;
  const size_t at = jsonfmt::SkipJsonBlanks(data, 0);
  // The opening quote is a cheap test that spares parsing a large reply that cannot be a JSON
  // string. With --jq the reply goes to the printer instead, even when it is a string.
  if (!ctx.jq && at < data.size() && data[at] == '"') {
    // A quote alone does not prove valid JSON, so text that fails to parse falls through to the
    // printer. Decoding resolves the escapes: the data "a\nb" comes out as two lines.
    if (auto v = jsonfmt::Parse(data); v && v->is_string()) {
      ctx.io.out << v->get<std::string>() << "\n";
      return;
    }
  }
  PrintApiResponse(ctx, std::move(resp), true, Renderer{});
}

// The reply of the one request, through the one printing path.
void PrintReply(Context& ctx, const Row& row, const Inputs& in, client::Reply reply) {
  if (!reply.ok()) Failed(ctx, row, reply.error->message);
  // A reply that succeeded without a response prints nothing and is no error.
  if (!reply.response) return;
  const OutputSpec& out = row.output;
  // Handed to the printer so that a failure found while printing gets the same row prefixes as a
  // failed request.
  auto failed = [&](const std::string& message) { Failed(ctx, row, message); };
  // A list renderer is preferred to out.render when the row sets both.
  if (out.kind == OutputSpec::Kind::Reply && out.renderList) {
    const ListRenderer list = [&](const ListData& data) { out.renderList(ctx, data, in); };
    return PrintApiResponse(ctx, std::move(*reply.response), JsonOn(ctx, out), list, failed,
                            out.shape);
  }
  Renderer render;
  switch (out.kind) {
    case OutputSpec::Kind::Reply:
      if (out.render) render = [&](const Json& data) { out.render(ctx, data, in); };
      break;
    case OutputSpec::Kind::Success:
      render = [&](const Json&) { SuccessLine(ctx, out.line); };
      break;
    case OutputSpec::Kind::Text:
      return PrintText(ctx, std::move(*reply.response));
    // RunChecked sends these two kinds to their own functions before any PrintReply, so they need
    // no renderer here.
    case OutputSpec::Kind::File:
    case OutputSpec::Kind::RawText:
      break;
  }
  PrintApiResponse(ctx, std::move(*reply.response), JsonOn(ctx, out), render, failed, out.shape);
}

std::string JoinSources(const std::vector<Source>& parts, const Inputs& in) {
  std::string out;
  for (const auto& s : parts) out += s.Resolve(in);
  return out;
}

// Whether the last element of a path ("/" or "\\" separated) holds a "."
// (a trailing "." counts).
bool HasExtension(const std::string& path) {
  // The search starts after the last separator, so a dot in a directory name does not count:
  // "out.d/report" has no extension, while "out.d/report.txt" has one.
  size_t sep = path.find_last_of("/\\");
  return path.find('.', sep == std::string::npos ? 0 : sep + 1) != std::string::npos;
}

void RunDownload(Context& ctx, const Row& row, const Inputs& in, const Planned& p) {
  const OutputSpec& out = row.output;
  std::string dest = in.Str(out.fileFlag);
  if (ToStdout(dest)) {
    // FetchToStdout has already moved further lines to standard error when it returns, so neither
    // the error nor the saved line mixes with the downloaded bytes.
    auto sent = FetchToStdout(ctx, client::AppendQuery(p.path, p.query), true);
    if (!sent && !out.fetchError.empty())
      ErrorLine(ctx, out.fetchError + ": " + sent.error().message);
    if (!sent) Failed(ctx, row, sent.error().message);
    return SavedLine(ctx, out, dest);
  }
  if (dest.empty()) {
    // A default name built from what was typed stays in the current
    // directory; -o is the user's own choice.
    dest = CheckedDefaultName(ctx, JoinSources(out.defaultName, in));
  }
  // Applies to an -o name as well as to the default one. With ".pdf", "report" becomes
  // "report.pdf", but "v1.2" keeps its name because it already holds a dot.
  if (!out.extension.empty() && !HasExtension(dest)) dest += out.extension;
  if (!row.progress.empty()) Progress(ctx, row.progress);
  auto done = client::DownloadBinary(ctx.client(), p.path, p.query, dest);
  // Progress is closed on success and failure alike, before any error or saved line is printed.
  if (!row.progress.empty()) ProgressDone(ctx);
  // fetchError comes before the row's own prefixes; Failed is used only when it is empty.
  if (!done && !out.fetchError.empty())
    ErrorLine(ctx, out.fetchError + ": " + done.error().message);
  if (!done) Failed(ctx, row, done.error().message);
  // When the absolute path cannot be found, the line shows the path as it was given.
  SavedLine(ctx, out, out.absolutePath ? fs::AbsPath(dest).value_or(dest) : dest);
}

// Unlike RunDownload this sends the planned method and body, and it holds the whole reply in
// memory before choosing where it goes.
void RunRawDownload(Context& ctx, const Row& row, const Inputs& in, const Planned& p) {
  const OutputSpec& out = row.output;
  std::optional<Json> body;
  if (p.body) body = Json(*p.body);
  if (!row.progress.empty()) Progress(ctx, row.progress);
  auto raw = client::DownloadRaw(ctx.client(), p.method, p.path, body, p.query);
  if (!row.progress.empty()) ProgressDone(ctx);
  if (!raw) ErrorLine(ctx, out.fetchError + ": " + raw.error().message);
  std::string dest = in.Str(out.fileFlag);
  // Without -o the body is printed as ordinary output with a line end added; "-o -" below adds
  // nothing to the bytes.
  if (dest.empty()) {
    ctx.io.out << raw->body << "\n";
    return;
  }
  if (ToStdout(dest)) {  // the bytes exactly, the saved line on stderr
    // On a terminal this ends the run with an error line when the bytes do not read as text, so
    // the saved line is not reached then.
    WriteRawToStdout(ctx, raw->body);
    ctx.LinesToErr();
    return SavedLine(ctx, out, dest);
  }
  if (auto w = fs::WriteFileAtomic(dest, raw->body, 0644); !w) {
    ErrorLine(ctx, "写入文件失败: " + w.error().message);
  }
  SavedLine(ctx, out, dest);
}

void RunPoll(Context& ctx, const Row& row, const Inputs& in, const Planned& p,
             const client::Body& body) {
  const PollSpec& spec = *row.poll;
  std::optional<SystemClock> real;
  // A clock already set in ctx.io is used; otherwise a system clock is made in real. Since real is
  // declared before inUse, it is destroyed after it, so ctx.io.clock is put back before the clock
  // it points to is gone.
  Clock& clock = ctx.io.clock ? *ctx.io.clock : real.emplace();
  // The step reads the time of day from the clock in use; restored on every
  // way out (an error line unwinds through here).
  struct ClockInUse {
    IO& io;
    Clock* before;
    ~ClockInUse() { io.clock = before; }
  } inUse{ctx.io, ctx.io.clock};
  ctx.io.clock = &clock;
  // An interval of zero or less takes the row's fallback, so the loop is not given a zero or
  // negative wait.
  int interval = in.Int(spec.intervalFlag);
  if (interval <= 0) interval = spec.fallbackInterval;
  // The time allowed is counted from here, before the first request, so slow requests use it up
  // too.
  auto deadline = clock.Now() + std::chrono::seconds(in.Int(spec.timeoutFlag));
  client::ApiResponse last;
  Json data;
  WatchSpec watch{
      .interval = std::chrono::seconds(interval),
      .deadline = deadline,
      .request = [&] { return ctx.client().Request(p.method, p.path, body, p.query); },
      .step =
          [&](const client::ApiResponse& reply, const Json& decoded) {
            // Copied out of the callback because spec.done needs the last reply and its decoded
            // data after Watch has returned.
            last = reply;
            data = decoded;
            return spec.step(ctx, data, in);
          },
      .failed = [&](const std::string& m) { ErrorLine(ctx, spec.requestError + ": " + m); }};
  PollEnd end = Watch(ctx, clock, watch);
  if (end == PollEnd::Interrupted) ExitRun(kInterruptedStatus);
  if (end == PollEnd::TimedOut) ErrorLine(ctx, spec.timeoutLine(in));
  spec.done(ctx, last, data, in);
}

// --all and --limit: the pages through the one paged walk, the records
// printed once as one list, as the reply of one request would be.
void RunPaged(Context& ctx, const Row& row, const Inputs& in, const Planned& p,
              const client::Body& body) {
  const Paging& paging = *row.pagedBy;
  const int limit = in.Int("limit");
  int size = in.Int(paging.sizeFlag);
  if (size <= 0) size = paging.size;
  // A small limit shrinks the page: limit 30 with a size of 100 asks for 30 records. A limit of
  // 250 leaves the size at 100 and takes several pages.
  if (limit > 0 && limit < size) size = limit;
  transfer::PageLimits limits;
  limits.pageSize = size;
  limits.firstPage = std::max(1, in.Int(paging.pageFlag));
  limits.enough = limit > 0 ? static_cast<size_t>(limit) : 0;
  client::ApiResponse last;
  auto fetch = [&](int page) -> Result<OrderedJson> {
    client::Query query = p.query;
    // Each page starts from a fresh copy of the planned query and body, so the page number of one
    // request does not carry into the plan. A body that is missing or not an object is replaced by
    // an empty object when paging goes in the body.
    std::optional<OrderedJson> form = p.body;
    if (paging.inBody) {
      if (!form || !form->is_object()) form = OrderedJson::object();
      (*form)[paging.pageKey] = page;
      (*form)[paging.sizeKey] = size;
    } else {
      query[paging.pageKey] = std::to_string(page);
      query[paging.sizeKey] = std::to_string(size);
    }
    client::Reply reply =
        ctx.client().Request(p.method, p.path, paging.inBody ? client::Body(*form) : body, query);
    if (reply.error) return std::unexpected(*reply.error);
    if (!reply.response) return OrderedJson::array();
    auto data = jsonfmt::ParseOrdered(reply.response->data);
    if (data && data->is_null()) return OrderedJson::array();  // no data: nothing listed
    // Two shapes are accepted: an object with a records array, or a bare array. Anything else,
    // unparsable data included, fails with the page number, so that it is not taken for the end of
    // the listing.
    const bool isPage =
        data && data->is_object() && data->contains("records") && (*data)["records"].is_array();
    if (!isPage && !(data && data->is_array())) {
      return Fail("分页失败: 第 " + std::to_string(page) + " 页的 data 中没有 records 列表");
    }
    // Keeps the rest of the latest reply; its data is replaced by the joined list after the walk.
    last = *reply.response;
    return std::move(*data);
  };
  OrderedJson all = OrderedJson::array();
  auto visit = [&](const OrderedJson& r) {
    // The last page can bring more than was asked for: with limit 250 and pages of 100, the third
    // page reaches 300 and the last 50 are dropped here.
    if (limit <= 0 || all.size() < static_cast<size_t>(limit)) all.push_back(r);
  };
  if (!row.progress.empty()) Progress(ctx, row.progress);
  auto walked = transfer::WalkPagesOf<OrderedJson>("分页失败: ", fetch, visit, limits);
  if (!row.progress.empty()) ProgressDone(ctx);
  if (!walked) Failed(ctx, row, walked.error().message);
  // The joined records become a bare array in the data of one reply, so PrintReply treats them as
  // it would a single request.
  last.data = jsonfmt::Compact(all);
  client::Reply reply;
  reply.response = std::move(last);
  // The count has to be taken before the swap empties the list. The swap frees the records before
  // printing, as their text is already in last.data.
  const size_t shown = all.size();
  OrderedJson().swap(all);
  PrintReply(ctx, row, in, std::move(reply));
  MoreRecordsHint(ctx, shown, walked->total);
}

// Runs every row through the same steps, and their order matters: the module is resolved before
// the checks and Plan read the inputs, and the body is complete before a dry run shows it. Each
// early return ends the command without a request of the row's own.
void RunChecked(Context& ctx, const Row& row, Inputs& in) {
  ctx.RequireAuth();
  // Rows with guardFirst ask before the module and the values are looked at; the others ask only
  // after the dry run, so a dry run of theirs needs no confirmation.
  if (row.confirm && row.confirm->guardFirst &&
      !ConfirmedOrHint(ctx, in.Bool("yes"), row.confirm->what)) {
    return;
  }
  if (!ResolveModule(row, in)) {
    ErrorLineWithHint(ctx, row.module.missing,
                      row.module.argIndex > 0
                          ? "专病库ID 见 kelbar module list；用 -m 给出，或作为最后一个参数"
                          : "专病库ID 见 kelbar module list；用 -m 给出");
  }
  // The pagedBy test comes first because "limit" is read only on paged rows; reading a flag the
  // row does not declare ends in RunRow's handler. The same holds for "dry-run" below.
  if (row.pagedBy && in.Int("limit") < 0) ErrorLine(ctx, "--limit 不能为负数");
  for (const auto& check : row.checks) {
    switch (check.kind) {
      case Check::Kind::NonEmpty:
        for (const auto& v : check.values) {
          if (v.Resolve(in).empty()) ErrorLine(ctx, check.message);
        }
        break;
      case Check::Kind::OneOf: {
        // Only the first value is compared, so a OneOf check must list at least one.
        std::string v = check.values.front().Resolve(in);
        if (std::find(check.allowed.begin(), check.allowed.end(), v) == check.allowed.end()) {
          ErrorLine(ctx, check.message);
        }
        break;
      }
      case Check::Kind::Exclusive: {
        int given = 0;
        // Counts the flags that were given; none at all passes, and two or more are refused.
        for (const auto& f : check.flags) given += in.Given(f) ? 1 : 0;
        if (given > 1) ErrorLine(ctx, check.message);
        break;
      }
    }
  }
  auto planned = Plan(row, in);
  if (!planned) ErrorLine(ctx, planned.error().message);
  client::Body body = ReadBody(ctx, row, in, *planned);

  if (row.body.dryRun && in.Bool("dry-run")) {
    // Shows the body as it would be sent, file contents and overrides included, or null when the
    // row has none.
    PrintValue(ctx, planned->body.value_or(OrderedJson()));
    return;
  }
  if (row.confirm && !row.confirm->guardFirst &&
      !ConfirmedOrHint(ctx, in.Bool("yes"), row.confirm->what)) {
    return;
  }
  // An action of the row's own takes over from here, whatever its output kind, polling or paging
  // say. The download kinds come next, then polling, then paging.
  if (row.action) return row.action(ctx, in, *planned);
  if (row.output.kind == OutputSpec::Kind::File) return RunDownload(ctx, row, in, *planned);
  if (row.output.kind == OutputSpec::Kind::RawText) return RunRawDownload(ctx, row, in, *planned);
  if (row.poll && in.Bool(row.poll->whenFlag)) return RunPoll(ctx, row, in, *planned, body);
  // Negative limits were refused above, so this means a positive one. With neither flag a paged
  // row makes a single request for one page.
  if (row.pagedBy && (in.Bool("all") || in.Int("limit") != 0)) {
    return RunPaged(ctx, row, in, *planned, body);
  }

  if (!row.progress.empty()) Progress(ctx, row.progress);
  client::Reply reply = ctx.client().Request(planned->method, planned->path, body, planned->query);
  if (!row.progress.empty()) ProgressDone(ctx);
  // One page of a paged row: on a terminal, whether the listing holds more.
  std::optional<std::pair<size_t, std::optional<long long>>> counts;
  // Counted before PrintReply because the reply is moved into it; the hint itself is printed after
  // the listing.
  if (row.pagedBy && ctx.io.errTerminal && reply.ok() && reply.response) {
    if (auto total = PageTotal(reply.response->data)) {
      auto page = jsonfmt::Parse(reply.response->data);
      counts = std::pair{(*page)["records"].size(), total};
    }
  }
  PrintReply(ctx, row, in, std::move(reply));
  if (counts) MoreRecordsHint(ctx, counts->first, counts->second);
}

// The command is given the address of the entry in the inputs, where the parsed value lands.
// Indexing also creates the entry, which is how the run function later knows which flags were
// declared. These entries must not be removed while the command exists.
cli::Flag& AddFlag(cli::Command& cmd, Inputs& in, const FlagSpec& f) {
  switch (f.type) {
    case cli::FlagType::String:
      return cmd.Flags().String(&in.strings[f.name], f.name, f.shorthand, f.def, f.usage);
    case cli::FlagType::Bool:
      return cmd.Flags().Bool(&in.bools[f.name], f.name, f.shorthand, f.def == "true", f.usage);
    case cli::FlagType::Int:
      break;
  }
  // An empty default means 0; any other must be a number, since std::stoi throws on text that is
  // not one.
  return cmd.Flags().Int(&in.ints[f.name], f.name, f.shorthand,
                         f.def.empty() ? 0 : std::stoi(f.def), f.usage);
}

void BindFlag(cli::Command& cmd, Inputs& in, const FlagSpec& f) {
  AddFlag(cmd, in, f).choices = f.choices;
  if (f.required) cmd.MarkFlagRequired(f.name);
}

}  // namespace

void RunRow(Context& ctx, const Row& row, Inputs& in) {
  try {
    RunChecked(ctx, row, in);
  } catch (const UndeclaredFlag& u) {
    ErrorLine(ctx, "命令定义有误: 读取了未声明的参数 --" + u.name);
  }
}

std::vector<Row> RowsOf(const Table& table) {
  return table.rows ? table.rows() : std::vector<Row>{};
}

// Each command's run function shares ownership of its row and inputs, so they live as long as the
// command does. The context is held by reference and must outlive the group.
std::unique_ptr<cli::Command> BuildGroup(Context& ctx, const Table& table) {
  auto built = std::make_unique<cli::Command>(table.use, table.shortDesc);
  cli::Command& group = *built;
  group.aliases = table.aliases;
  group.longDesc = table.longDesc;
  for (const Row& spec : RowsOf(table)) {
    auto row = std::make_shared<const Row>(AsRegistered(spec));
    auto in = std::make_shared<Inputs>();
    cli::Command& cmd = group.Add(row->use, row->shortDesc);
    cmd.aliases = row->aliases;
    cmd.args = row->args;
    cmd.oneTable = row->oneTable;
    for (const auto& f : row->flags) BindFlag(cmd, *in, f);
    // A download prints no JSON; a row with an action of its own says by
    // its --json switch; every other row prints its reply's data.
    using K = OutputSpec::Kind;
    if (!row->action)
      cmd.printsJson = row->output.kind != K::File && row->output.kind != K::RawText;
    cmd.run = [&ctx, row, in](cli::Command& c, const std::vector<std::string>& args) {
      // The same Inputs object serves every run of the command, so what an earlier run left in
      // these fields is cleared before the flags are noted again.
      in->args = args;
      in->changed.clear();
      in->module.clear();
      // Goes over the names bound by AddFlag and records those the user set, so a flag left at its
      // default can be told from one given with the same value.
      auto note = [&](const auto& values) {
        for (const auto& entry : values) {
          if (c.Changed(entry.first)) in->changed.insert(entry.first);
        }
      };
      note(in->strings);
      note(in->bools);
      note(in->ints);
      RunRow(ctx, *row, *in);
    };
  }
  // Hand-written commands are added before the loop below, so they get their examples too.
  if (table.extra) table.extra(group, ctx);
  for (const auto& cmd : group.Children()) {
    if (const auto* examples = ExamplesOf(group.Name(), cmd->Name())) cmd->examples = *examples;
  }
  return built;
}

}  // namespace kelbar::cmd::row
