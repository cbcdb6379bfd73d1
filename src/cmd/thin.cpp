/*
 * Turns declared rows into commands and runs them. RegisterRows binds a row's flags to an Inputs
 * that its handler shares; when the command runs, the handler adds the arguments and calls RunRow.
 * RunRow resolves the module, lets Plan work out path, query and flag-built body, puts a file body
 * over it, sends the request and hands the reply to PrintReply. Plan reads in.module, so
 * ResolveModule has to run before it.
 */
#include "cmd/thin.h"

#include <memory>
#include <string>

#include "cmd/output.h"

namespace kelbar::cmd::thin {

// Looks up without inserting; a flag the row never declared reads as empty, just like one left
// empty.
std::string Inputs::Str(const std::string& flag) const {
  auto it = strings.find(flag);
  return it == strings.end() ? std::string() : it->second;
}

bool Inputs::Bool(const std::string& flag) const {
  auto it = bools.find(flag);
  return it != bools.end() && it->second;
}

int Inputs::Int(const std::string& flag) const {
  auto it = ints.find(flag);
  return it == ints.end() ? 0 : it->second;
}

std::string Inputs::Arg(size_t n) const {
  // The n >= 1 test comes first because n is unsigned: for 0, n - 1 would wrap round to a huge
  // index.
  return n >= 1 && n <= args.size() ? args[n - 1] : std::string();
}

std::string Source::Resolve(const Inputs& in) const {
  switch (kind) {
    case Kind::Arg:
      return in.Arg(index);
    case Kind::Module:
      return in.module;
    case Kind::Literal:
      return text;
    case Kind::Flag:
      if (in.strings.contains(text)) return in.Str(text);
      // An int flag never resolves to empty text: 0 gives "0", so as a query value it is still
      // sent.
      if (in.ints.contains(text)) return std::to_string(in.Int(text));
      if (in.bools.contains(text)) return in.Bool(text) ? "true" : "";
      return "";
  }
  return "";
}

Source Arg(size_t n) { return Source{Source::Kind::Arg, n, {}}; }
Source FlagValue(std::string name) { return Source{Source::Kind::Flag, 0, std::move(name)}; }
Source ModuleValue() { return Source{Source::Kind::Module, 0, {}}; }
Source Literal(std::string value) { return Source{Source::Kind::Literal, 0, std::move(value)}; }

FlagSpec Str(std::string name, std::string shorthand, std::string usage, std::string def) {
  return FlagSpec{std::move(name),       std::move(shorthand), std::move(usage),
                  cli::FlagType::String, std::move(def),       false};
}

// The default travels as the text "true" or "false", and BindFlag turns it back by comparing with
// "true".
FlagSpec Bool(std::string name, std::string shorthand, std::string usage, bool def) {
  return FlagSpec{std::move(name),     std::move(shorthand),   std::move(usage),
                  cli::FlagType::Bool, def ? "true" : "false", false};
}

FlagSpec Int(std::string name, std::string shorthand, std::string usage, int def) {
  return FlagSpec{std::move(name),    std::move(shorthand), std::move(usage),
                  cli::FlagType::Int, std::to_string(def),  false};
}

FlagSpec Required(FlagSpec f) {
  f.required = true;
  return f;
}

ModuleSpec ModuleFrom(size_t argIndex, std::string missing) {
  return ModuleSpec{true, argIndex, std::move(missing), "module"};
}

FlagSpec JsonFlag(std::string usage) { return Bool("json", "", std::move(usage)); }

BodySpec FlagsBody(std::function<OrderedJson(const Inputs&)> build, bool dryRun) {
  BodySpec b;
  b.kind = BodySpec::Kind::Flags;
  b.build = std::move(build);
  b.dryRun = dryRun;
  return b;
}

BodySpec FileOrFlagsBody(std::function<OrderedJson(const Inputs&)> build, bool dryRun) {
  BodySpec b = FlagsBody(std::move(build), dryRun);
  b.kind = BodySpec::Kind::FileOrFlags;
  return b;
}

// Leaves build unset, so Plan yields no body and only ApplyFileBody can supply one.
BodySpec FileBody(FileShape shape, bool dryRun) {
  BodySpec b;
  b.kind = BodySpec::Kind::File;
  b.fileShape = shape;
  b.dryRun = dryRun;
  return b;
}

// The flag wins over the positional form. With argIndex 2 and arguments p1 m7, an empty flag gives
// m7; with only p1 the size test fails and the result is false.
bool ResolveModule(const Row& row, Inputs& in) {
  if (!row.module.enabled) return true;
  std::string m = in.Str(row.module.flag);
  if (m.empty() && row.module.argIndex > 0 && in.args.size() >= row.module.argIndex) {
    m = in.args[row.module.argIndex - 1];
  }
  in.module = m;
  return !m.empty();
}

Result<Planned> Plan(const Row& row, const Inputs& in) {
  const std::string* format = &row.path;
  const std::vector<Source>* sources = &row.pathArgs;
  for (const auto& v : row.pathVariants) {
    // The first variant whose flag is non-empty wins, so the order of When calls matters. Str sees
    // string flags only; an int or bool flag here would never select its variant.
    if (!in.Str(v.whenFlag).empty()) {
      format = &v.format;
      sources = &v.args;
      break;
    }
  }
  std::vector<std::string> values;
  for (const auto& s : *sources) values.push_back(s.Resolve(in));
  auto path = client::FormatPath(*format, values);
  if (!path) return std::unexpected(path.error());

  Planned p{row.method, *path, {}, std::nullopt};
  for (const auto& q : row.query) {
    std::string v = q.from.Resolve(in);
    // An empty value drops the parameter altogether instead of sending the key with nothing after
    // it.
    if (!v.empty()) p.query[q.key] = v;
  }
  using K = BodySpec::Kind;
  // For FileOrFlags the form is built even when a file is named; ApplyFileBody then replaces it
  // whole.
  if ((row.body.kind == K::Flags || row.body.kind == K::FileOrFlags) && row.body.build) {
    p.body = row.body.build(in);
  }
  return p;
}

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

// Replaces the planned body with the -f file when the row takes one and the
// flag names a file.
void ApplyFileBody(Context& ctx, const Row& row, const Inputs& in, Planned& p) {
  using K = BodySpec::Kind;
  if (row.body.kind != K::File && row.body.kind != K::FileOrFlags) return;
  std::string path = in.Str(row.body.fileFlag);
  // With no file named, the body from Plan stands: the flag-built form for FileOrFlags, none for
  // File.
  if (path.empty()) return;
  auto value = ReadJsonFile(path);
  if (!value) ErrorLine(ctx, row.body.fileError + ": " + value.error().message);
  if (!ShapeFits(*value, row.body.fileShape)) {
    // Any accepts every value, so only Array and Object can get here.
    const char* want = row.body.fileShape == FileShape::Array ? "数组" : "对象";
    ErrorLine(ctx, row.body.fileError + ": 解析 JSON 失败: 顶层不是 JSON " + want);
  }
  p.body = OrderedJson(*value);
}

bool JsonOn(const Row& row, const Inputs& in) {
  switch (row.json) {
    case JsonMode::On:
      return true;
    case JsonMode::Off:
      return false;
    case JsonMode::Flag:
      return in.Bool("json");
  }
  return false;
}

// Has three ways out: the standard printer for rows without special printing, the row's own print
// function, or the standard printer with the row's renderer.
void PrintReply(Context& ctx, const Row& row, const Inputs& in, const client::Reply& reply) {
  bool json = JsonOn(row, in);
  // Such a row passes the whole reply on, failures included, so the error handling below does not
  // apply to it.
  if (!row.print && row.failPrefix.empty() && !row.render) {
    PrintApiResponse(ctx, reply, json);
    return;
  }
  if (!reply.ok()) {
    // ErrorLine has to end the command here, or FailLine would report the same failure again with
    // an empty prefix.
    if (row.failPrefix.empty()) ErrorLine(ctx, reply.error->message);
    FailLine(ctx, row.failPrefix, reply.error->message);
  }
  client::ApiResponse resp = reply.response.value_or(client::ApiResponse{});
  // A print function takes precedence over render and is not told the JSON decision; it can read
  // the flag from in.
  if (row.print) {
    row.print(ctx, resp, in);
    return;
  }
  Renderer render;
  if (row.render) render = [&ctx, &row](const Json& data) { row.render(ctx, data); };
  PrintApiResponse(ctx, resp, json, render);
}

// The framework keeps a pointer into the map. Map entries do not move when others are added, so
// earlier flags stay bound. Creating the entry here is also what lets Source::Resolve find out
// which type a flag has.
void BindFlag(cli::Command& cmd, Inputs& in, const FlagSpec& f) {
  switch (f.type) {
    case cli::FlagType::String:
      cmd.Flags().String(&in.strings[f.name], f.name, f.shorthand, f.def, f.usage);
      break;
    case cli::FlagType::Bool:
      cmd.Flags().Bool(&in.bools[f.name], f.name, f.shorthand, f.def == "true", f.usage);
      break;
    case cli::FlagType::Int:
      cmd.Flags().Int(&in.ints[f.name], f.name, f.shorthand, f.def.empty() ? 0 : std::stoi(f.def),
                      f.usage);
      break;
  }
  if (f.required) cmd.MarkFlagRequired(f.name);
}

}  // namespace

void RunRow(Context& ctx, const Row& row, Inputs& in) {
  ctx.RequireAuth();
  // With guardFirst a missing --yes stops the command before the module and the required values
  // are looked at; otherwise those errors are reported first.
  if (row.confirm && row.confirm->guardFirst &&
      !ConfirmedOrHint(ctx, in.Bool("yes"), row.confirm->what)) {
    return;
  }
  if (!ResolveModule(row, in)) ErrorLine(ctx, row.module.missing);
  for (const auto& check : row.checks) {
    for (const auto& flag : check.flags) {
      // Checks read string flags only: an int or bool flag named here would read as empty and fail
      // on each run.
      if (in.Str(flag).empty()) ErrorLine(ctx, check.message);
    }
  }
  auto planned = Plan(row, in);
  if (!planned) ErrorLine(ctx, planned.error().message);
  // Comes before the dry run, so that --dry-run prints the body that would be sent, file included.
  ApplyFileBody(ctx, row, in, *planned);

  if (row.body.dryRun && in.Bool("dry-run")) {
    // Without a body this prints JSON null.
    PrintValue(ctx, planned->body.value_or(OrderedJson()));
    return;
  }
  // The later guard sits after the dry run, so previewing a body does not need --yes.
  if (row.confirm && !row.confirm->guardFirst &&
      !ConfirmedOrHint(ctx, in.Bool("yes"), row.confirm->what)) {
    return;
  }

  client::Body body;
  if (planned->body) body = *planned->body;
  if (!row.progress.empty()) Progress(ctx, row.progress);
  client::Reply reply = ctx.client().Request(planned->method, planned->path, body, planned->query);
  if (!row.progress.empty()) ProgressDone(ctx);
  PrintReply(ctx, row, in, reply);
}

void RegisterRows(cli::Command& group, Context& ctx, const std::vector<Row>& rows) {
  for (const Row& spec : rows) {
    // The handler runs after this function has returned, so it keeps its own copy of the row and
    // does not depend on the caller's vector.
    auto row = std::make_shared<const Row>(spec);
    // One Inputs for each command: the flags write into it and the handler reads it, so both have
    // to share this object.
    auto in = std::make_shared<Inputs>();
    cli::Command& cmd = group.Add(row->use, row->shortDesc);
    cmd.aliases = row->aliases;
    cmd.args = row->args;
    for (const auto& f : row->flags) BindFlag(cmd, *in, f);
    if (row->body.dryRun) BindFlag(cmd, *in, Bool("dry-run", "", row->body.dryRunUsage));
    if (row->confirm) BindFlag(cmd, *in, Bool("yes", "", row->confirm->usage));
    cmd.run = [&ctx, row, in](cli::Command& c, const std::vector<std::string>& args) {
      in->args = args;
      // The maps hold an entry for each bound flag, defaults included, so presence there does not
      // show that the user gave it. Changed does, and RunRow gets the result in in.changed.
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
}

std::vector<const Table*> AllTables() { return {&ExamineTable()}; }

}  // namespace kelbar::cmd::thin
