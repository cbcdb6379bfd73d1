// The data side of rows: inputs, sources, value rules, the derived
// declarations of a row, and the planned request.
#include <charconv>
#include <string>

#include "cmd/engine/row_runner.h"
#include "util/text.h"

namespace kelbar::cmd::row {

// Each typed getter looks in the map of its own type, so asking Str for an int flag throws just as
// an unknown name does. A misspelt flag in a table thus shows up as an error and not as an empty
// value.
std::string Inputs::Str(const std::string& flag) const {
  if (auto it = strings.find(flag); it != strings.end()) return it->second;
  throw UndeclaredFlag{flag};
}

bool Inputs::Bool(const std::string& flag) const {
  if (auto it = bools.find(flag); it != bools.end()) return it->second;
  throw UndeclaredFlag{flag};
}

int Inputs::Int(const std::string& flag) const {
  if (auto it = ints.find(flag); it != ints.end()) return it->second;
  throw UndeclaredFlag{flag};
}

bool Inputs::Declared(const std::string& flag) const {
  return strings.contains(flag) || bools.contains(flag) || ints.contains(flag);
}

bool Inputs::Given(const std::string& flag) const {
  // Absence from changed cannot tell a flag left alone from a misspelt one, so the name is checked
  // first.
  if (!Declared(flag)) throw UndeclaredFlag{flag};
  return changed.contains(flag);
}

// Positions count from 1. Position 0 and those past the end read as empty, which is how an
// optional argument that was left out appears to a Source.
std::string Inputs::Arg(size_t n) const {
  return n >= 1 && n <= args.size() ? args[n - 1] : std::string();
}

// Gives the value of any kind of source as text, going down into the inner sources of FirstOf and
// Choose. Empty text stands for "no value"; FirstOf and the NonEmpty rule of Sent rely on this.
std::string Source::Resolve(const Inputs& in) const {
  switch (kind) {
    case Kind::Arg:
      return in.Arg(index);
    case Kind::Module:
      return in.module;
    case Kind::Literal:
      return text;
    case Kind::First:
      // Candidates after the first non-empty one are not resolved, so an undeclared flag among
      // them throws only when its turn comes.
      for (const auto& c : candidates) {
        if (std::string v = c.Resolve(in); !v.empty()) return v;
      }
      return "";
    case Kind::Choice: {
      // Choose stores its one source in candidates and its fallback in text; front() needs that
      // source to be there.
      std::string v = candidates.front().Resolve(in);
      for (const auto& [value, result] : choices) {
        if (v == value) return result;
      }
      return text;
    }
    case Kind::Flag:
      // The map that holds the name decides the conversion. A false switch becomes empty, so
      // NonEmpty leaves it out and FirstOf passes over it, while an int 0 becomes "0" and counts
      // as a value.
      if (in.strings.contains(text)) return in.Str(text);
      if (in.ints.contains(text)) return std::to_string(in.Int(text));
      if (in.bools.contains(text)) return in.Bool(text) ? "true" : "";
      throw UndeclaredFlag{text};
  }
  return "";
}

// Collects the flags named anywhere in the source tree, so that Sent can ask whether each was
// given. Arguments, literals and the module add none.
std::vector<std::string> Source::Flags() const {
  std::vector<std::string> out;
  if (kind == Kind::Flag) out.push_back(text);
  for (const auto& c : candidates) {
    for (auto& f : c.Flags()) out.push_back(std::move(f));
  }
  return out;
}

Source Arg(size_t n) { return Source{Source::Kind::Arg, n, {}, {}}; }
Source FlagValue(std::string name) { return Source{Source::Kind::Flag, 0, std::move(name), {}}; }
Source ModuleValue() { return Source{Source::Kind::Module, 0, {}, {}}; }
Source Literal(std::string value) { return Source{Source::Kind::Literal, 0, std::move(value), {}}; }
Source FirstOf(std::vector<Source> candidates) {
  return Source{Source::Kind::First, 0, {}, std::move(candidates)};
}
Source Choose(Source from, std::vector<std::pair<std::string, std::string>> choices,
              std::string otherwise) {
  return Source{
      Source::Kind::Choice, 0, std::move(otherwise), {std::move(from)}, std::move(choices)};
}

FlagSpec Str(std::string name, std::string shorthand, std::string usage, std::string def) {
  return FlagSpec{std::move(name),       std::move(shorthand), std::move(usage),
                  cli::FlagType::String, std::move(def),       false};
}

// The default is held as text for each flag type; "true" and "false" are the two spellings used
// for a switch.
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

FlagSpec JsonFlag(std::string usage) { return Bool("json", "", std::move(usage)); }

ModuleSpec ModuleFlag(bool required, std::string missing) {
  ModuleSpec m;
  m.enabled = true;
  m.required = required;
  m.missing = std::move(missing);
  return m;
}

// Complete still declares the module flag for such a row, and ResolveModule prefers its value to
// the argument at argIndex.
ModuleSpec PositionalModule(size_t argIndex, std::string missing) {
  ModuleSpec m;
  m.enabled = true;
  m.argIndex = argIndex;
  m.missing = std::move(missing);
  return m;
}

Paging PagePageSize(int size) {
  Paging p;
  p.size = size;
  return p;
}

// Changes the keys sent, not the flags typed: pageFlag and sizeFlag keep their defaults.
// CurrentSize builds on this and renames the flags as well.
Paging CurrentSizeFromPage(int size) {
  Paging p;
  p.pageKey = "current";
  p.sizeKey = "size";
  p.size = size;
  return p;
}

Paging CurrentSize(int size, std::string pageUsage) {
  Paging p = CurrentSizeFromPage(size);
  p.pageFlag = "current";
  p.sizeFlag = "size";
  p.pageUsage = std::move(pageUsage);
  return p;
}

Check NonEmpty(std::vector<Source> values, std::string message) {
  return row::Check{Check::Kind::NonEmpty, std::move(values), {}, {}, std::move(message)};
}

Check OneOf(Source value, std::vector<std::string> allowed, std::string message) {
  return row::Check{
      Check::Kind::OneOf, {std::move(value)}, std::move(allowed), {}, std::move(message)};
}

Check Exclusive(std::vector<std::string> flags, std::string message) {
  return row::Check{Check::Kind::Exclusive, {}, {}, std::move(flags), std::move(message)};
}

BodySpec Form(std::vector<Member> members, bool dryRun) {
  BodySpec b;
  b.kind = BodySpec::Kind::Form;
  b.members = std::move(members);
  b.dryRun = dryRun;
  return b;
}

BodySpec FileOrForm(std::vector<Member> members, bool dryRun) {
  BodySpec b = Form(std::move(members), dryRun);
  b.kind = BodySpec::Kind::FileOrForm;
  return b;
}

BodySpec FileBody(FileShape shape, bool dryRun) {
  BodySpec b;
  b.kind = BodySpec::Kind::File;
  b.fileShape = shape;
  b.dryRun = dryRun;
  return b;
}

// Puts all the named flags into one check with one message; a second call adds a separate check.
// Like the other builders of Row it returns the row, so calls can be chained.
Row& Row::Check(std::vector<std::string> fs, std::string message) {
  std::vector<Source> values;
  for (auto& f : fs) values.push_back(FlagValue(std::move(f)));
  checks.push_back(NonEmpty(std::move(values), std::move(message)));
  return *this;
}

Row& Row::ExcelExport(std::string progressLine, std::string namePrefix, size_t nameArg,
                      std::string savedLine) {
  return Flags({Str("output", "o", "输出文件路径 (.xlsx)")})
      .Progress(std::move(progressLine))
      .FailPrefix("导出失败:")
      .Download("output", {Literal(std::move(namePrefix)), Arg(nameArg), Literal(".xlsx")},
                std::move(savedLine));
}

// Writes the same output fields as RawDownload, so when a row calls both, the later call decides
// the kind.
Row& Row::Download(std::string fileFlag, std::vector<Source> defaultName, std::string savedLine,
                   LineStyle style, bool absolutePath) {
  output.kind = OutputSpec::Kind::File;
  output.style = style;
  output.fileFlag = std::move(fileFlag);
  output.defaultName = std::move(defaultName);
  output.line = std::move(savedLine);
  output.absolutePath = absolutePath;
  return *this;
}

Row& Row::RawDownload(std::string fileFlag, std::string fetchError, std::string savedLine) {
  output.kind = OutputSpec::Kind::RawText;
  output.style = LineStyle::Mark;
  output.fileFlag = std::move(fileFlag);
  output.fetchError = std::move(fetchError);
  output.line = std::move(savedLine);
  return *this;
}

namespace {

// The whole text has to be a number that fits long long: "12x", " 12", "+" and "" all fail and
// leave *out untouched. from_chars takes a minus sign but no plus, hence the step over '+'.
bool IsDecimal(std::string_view s, long long* out = nullptr) {
  long long v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, v);
  if (b == e || ec != std::errc() || p != e) return false;
  if (out) *out = v;
  return true;
}

OrderedJson Typed(const std::string& text, Type type) {
  long long n = 0;
  switch (type) {
    case Type::Text:
      return text;
    case Type::Int:
    case Type::IntOrText:
      if (IsDecimal(text, &n)) return n;
      return text;
    case Type::Bool:
      return text == "true";
    case Type::List:
      return text::SplitComma(text);
    case Type::TrimList:
      return text::SplitCommaList(text, text::kBlanks);
  }
  return text;
}

// The part of a usage line that names arguments: "<a> <b> [moduleId]".
struct ArgWords {
  size_t required = 0;
  size_t optional = 0;
  size_t moduleIndex = 0;  // 1-based position of "[moduleId]", 0 when absent
};

// Skips the command name, then counts the words that open with '<' or '['. "show <id> [moduleId]"
// gives required 1, optional 1 and moduleIndex 2.
ArgWords ParseUse(const std::string& use) {
  ArgWords w;
  size_t pos = use.find(' ');
  size_t n = 0;
  while (pos != std::string::npos) {
    size_t start = use.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    size_t end = use.find(' ', start);
    std::string word =
        use.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end;
    if (word.starts_with('<')) {
      ++w.required;
    } else if (word.starts_with('[')) {
      ++w.optional;
      if (word == "[moduleId]") w.moduleIndex = n + 1;
    } else {
      // Other words take no position, so moduleIndex agrees with the numbering of Inputs::Arg.
      continue;
    }
    ++n;
  }
  return w;
}

// The first declaration of a name wins. Complete adds its flags after those of the row, so a row
// can declare one itself with its own usage text or default.
void AddFlag(Row& row, FlagSpec f) {
  for (const auto& have : row.flags) {
    if (have.name == f.name) return;
  }
  row.flags.push_back(std::move(f));
}

}  // namespace

// Applies the send rule to a source: nullopt leaves the key out of the request, while an empty
// string is a value that is sent.
std::optional<std::string> Sent(const Source& from, Send send, const Inputs& in) {
  if (send == Send::Given) {
    // Each flag behind the source must have been given. A source without flags passes at once, and
    // a flag given as empty text is sent empty.
    for (const auto& flag : from.Flags()) {
      if (!in.Given(flag)) return std::nullopt;
    }
  }
  std::string v = from.Resolve(in);
  long long n = 0;
  switch (send) {
    case Send::NonEmpty:
      if (v.empty()) return std::nullopt;
      break;
    case Send::NonZero:
      // Compares text, so "-5" and "abc" pass here; Positive rejects both because it reads the
      // number.
      if (v.empty() || v == "0") return std::nullopt;
      break;
    case Send::Positive:
      if (!IsDecimal(v, &n) || n <= 0) return std::nullopt;
      break;
    case Send::Always:
    case Send::Given:
      break;
  }
  return v;
}

OrderedJson BuildMembers(const std::vector<Member>& members, const Inputs& in, bool sortKeys) {
  OrderedJson body = OrderedJson::object();
  for (const auto& m : members) {
    auto v = Sent(m.from, m.send, in);
    if (!v) continue;
    OrderedJson* at = &body;
    std::string name = m.name;
    // Dots in a name open nested objects: "a.b.c" walks to a, then b, and sets c there. A later
    // "a.b.d" lands beside c in the same object.
    for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.')) {
      at = &(*at)[name.substr(0, dot)];
      // A key just created is null, and an earlier member may have put a plain value here; both
      // become an object before the walk goes on.
      if (!at->is_object()) *at = OrderedJson::object();
      name = name.substr(dot + 1);
    }
    (*at)[name] = Typed(*v, m.type);
  }
  // The detour through Json sorts the keys; without it they keep the order of the members.
  if (sortKeys) return OrderedJson(Json(body));
  return body;
}

Row AsRegistered(Row row) {
  ArgWords words = ParseUse(row.use);
  if (words.moduleIndex > 0 && !row.module.enabled) {
    row.module.enabled = true;
    row.module.argIndex = words.moduleIndex;
  }
  if (words.moduleIndex > 0 && !row.args) {
    size_t total = words.required + words.optional;
    row.args = words.required == 0
                   ? cli::MaximumNArgs(static_cast<int>(total))
                   : cli::RangeArgs(static_cast<int>(words.required), static_cast<int>(total));
  }
  if (row.module.enabled) {
    FlagSpec f = Str(row.module.flag, "m", row.module.usage);
    f.required = row.module.required;
    AddFlag(row, std::move(f));
  }
  if (row.paging) {
    const Paging& p = *row.paging;
    AddFlag(row, Int(p.pageFlag, "", p.pageUsage, p.page));
    AddFlag(row, Int(p.sizeFlag, "", p.sizeUsage, p.size));
    if (!p.inBody) {
      row.query.push_back({p.pageKey, FlagValue(p.pageFlag), p.send});
      row.query.push_back({p.sizeKey, FlagValue(p.sizeFlag), p.send});
    } else {
      row.body.members.push_back({p.pageKey, FlagValue(p.pageFlag), p.send, Type::Int});
      row.body.members.push_back({p.sizeKey, FlagValue(p.sizeFlag), p.send, Type::Int});
    }
    AddFlag(row, Bool("all", "", "读取全部页，作为一个列表输出"));
    AddFlag(row, Int("limit", "", "最多输出 N 条 (跨页读取；N 小于每页条数时每页只取 N 条)", 0));
    row.pagedBy = std::move(row.paging);
    row.paging.reset();
  }
  using K = BodySpec::Kind;
  if (row.body.kind != K::None && row.body.kind != K::Form) {
    bool declared = false;
    for (const auto& f : row.flags) declared = declared || f.name == row.body.fileFlag;
    if (!declared) AddFlag(row, Str(row.body.fileFlag, "f", "JSON 文件"));
  }
  if (row.body.dryRun) AddFlag(row, Bool("dry-run", "", row.body.dryRunUsage));
  // A row without --json prints as if it were off.
  bool hasJson = false;
  for (const auto& f : row.flags) hasJson = hasJson || f.name == "json";
  if (row.output.json == JsonMode::Flag && !hasJson) row.output.json = JsonMode::Off;
  if (row.confirm) AddFlag(row, Bool("yes", "", row.confirm->usage));
  // A flag whose value a check holds to a list offers that list.
  for (const auto& check : row.checks) {
    if (check.kind != Check::Kind::OneOf || check.values.empty()) continue;
    const Source& from = check.values.front();
    if (from.kind != Source::Kind::Flag) continue;
    for (auto& f : row.flags) {
      if (f.name == from.text && f.choices.empty()) f.choices = check.allowed;
    }
  }
  return row;
}

// Has to run before Plan, since sources of kind Module read in.module. The flag wins over the
// positional argument. False means that the module is enabled but has no value; a row without a
// module succeeds and leaves in.module alone.
bool ResolveModule(const Row& row, Inputs& in) {
  if (!row.module.enabled) return true;
  std::string m = in.Str(row.module.flag);
  if (m.empty() && row.module.argIndex > 0) m = in.Arg(row.module.argIndex);
  in.module = m;
  return !m.empty();
}

// Works out method, path, query and body from the inputs without sending anything. The error it
// returns comes from filling in the path.
Result<Planned> Plan(const Row& row, const Inputs& in) {
  const std::string* format = &row.path;
  const std::vector<Source>* sources = &row.pathArgs;
  // The first variant whose flag is not empty replaces the format together with its arguments, as
  // the two belong to each other. whenFlag has to name a string flag, because Str throws for other
  // types.
  for (const auto& v : row.pathVariants) {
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
  p.query.inBuildOrder = row.queryInOrder;
  for (const auto& q : row.query) {
    if (auto v = Sent(q.from, q.send, in)) p.query[q.key] = *v;
  }
  using K = BodySpec::Kind;
  // The body stays unset for the other kinds. A form whose members were all left out still yields
  // an empty object, not a missing body.
  if (row.body.kind == K::Form || row.body.kind == K::FileOrForm) {
    p.body = BuildMembers(row.body.members, in, row.body.sortKeys);
  }
  return p;
}

}  // namespace kelbar::cmd::row
