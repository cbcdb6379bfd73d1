#include "json/jq_filter.h"

#include <dlfcn.h>

#include <climits>
#include <vector>

#include "json/json_index.h"
#include "json/json_text.h"
#include "util/utf8.h"

extern "C" {
#include <jq.h>
#include <jv.h>
}

namespace kelbar::jq {

namespace {

// The functions of the jq library that filters use. The library is loaded
// when a first filter is compiled rather than when kelbar starts: most runs
// never use --jq, and each library loaded at start-up costs every run its
// mapping and its symbol look-ups.
#define KELBAR_JQ_FUNCTIONS(X)                                                              \
  X(jq_init)                                                                                \
  X(jq_teardown)                                                                            \
  X(jq_set_error_cb)                                                                        \
  X(jq_compile) X(jq_start) X(jq_next) X(jq_set_attr) X(jq_halted) X(jq_get_exit_code)      \
      X(jq_get_error_message) X(jv_free) X(jv_copy) X(jv_get_kind) X(jv_string) X(jv_array) \
          X(jv_string_value) X(jv_string_length_bytes) X(jv_number_value) X(jv_dump_string) \
              X(jv_parse_sized) X(jv_invalid_get_msg) X(jv_invalid_has_msg)

struct Library {
#define KELBAR_JQ_MEMBER(name) decltype(&::name) name = nullptr;
  KELBAR_JQ_FUNCTIONS(KELBAR_JQ_MEMBER)
#undef KELBAR_JQ_MEMBER
};

Result<Library> Open(const char* file) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Fail(std::string("jq: error: cannot load ") + file +
                (why ? std::string(": ") + why : ""));
  }
  Library lib;
#define KELBAR_JQ_LOAD(name)                                                    \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));         \
  if (!lib.name) {                                                              \
    dlclose(handle);                                                            \
    return Fail(std::string("jq: error: ") + file + " has no function " #name); \
  }
  KELBAR_JQ_FUNCTIONS(KELBAR_JQ_LOAD)
#undef KELBAR_JQ_LOAD
  return lib;  // stays loaded for the rest of the run
}

// The library, loaded once; only filters that compiled use it.
const Result<Library>& Loaded() {
  static const Result<Library> loaded = Open(kLibrary);
  return loaded;
}
const Library& Jq() { return *Loaded(); }

// Owns one jv (the library's values are reference counted by hand).
class Value {
 public:
  explicit Value(jv v) : v_(v) {}
  ~Value() { Jq().jv_free(v_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  jv get() const { return v_; }
  jv copy() const { return Jq().jv_copy(v_); }
  jv_kind kind() const { return Jq().jv_get_kind(v_); }

 private:
  jv v_;
};

std::string StringText(const Value& s) {
  return std::string(Jq().jv_string_value(s.get()),
                     static_cast<size_t>(Jq().jv_string_length_bytes(s.copy())));
}

// Compact JSON in jq's spelling; jq writes DEL as \u007f itself, and the
// code points that kelbar's own writer escapes above ASCII (only ever inside
// a string) become \u escapes here too.
std::string Dumped(const Value& v) {
  Value dumped(Jq().jv_dump_string(v.copy(), 0));
  std::string_view text = Jq().jv_string_value(dumped.get());
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const utf8::Decoded d = utf8::DecodeAt(text, i);
    if (d.valid && jsonfmt::EscapedAboveAscii(d.cp)) {
      jsonfmt::AppendUnicodeEscape(out, d.cp);
    } else {
      out.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

// The text of a message value: a string as it is, anything else dumped.
std::string MessageText(jv msg) {
  Value m(msg);
  if (m.kind() == JV_KIND_STRING) return StringText(m);
  return Dumped(m);
}

// Joins the lines of a message with blanks (a compile error quotes the
// program on lines of its own).
std::string OneLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

// At most kMessageLimit bytes, cut between characters, "…" where cut.
std::string Bounded(std::string text) {
  if (text.size() <= kMessageLimit) return text;
  size_t cut = kMessageLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "…";
}

// What jq says of a text it cannot read, without the copy of the whole text
// its parser appends (" (while parsing '...')").
std::string ReadFailure(const Value& input) {
  Value msg(Jq().jv_invalid_get_msg(input.copy()));
  std::string why = msg.kind() == JV_KIND_STRING ? StringText(msg) : "invalid JSON input";
  if (size_t at = why.find(" (while parsing"); at != std::string::npos) why.resize(at);
  return Bounded("jq: error: " + OneLine(why));
}

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdent(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

size_t SkipBlanks(std::string_view p, size_t i) {
  while (i < p.size() && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r')) ++i;
  return i;
}

// Blanks and comments ("#" to the end of the line).
size_t SkipBlanksAndComments(std::string_view p, size_t i) {
  for (;;) {
    i = SkipBlanks(p, i);
    if (i >= p.size() || p[i] != '#') return i;
    while (i < p.size() && p[i] != '\n') ++i;
  }
}

// Whether the keyword word stands at i (not the start of a longer name such
// as importer or import::f).
bool KeywordAt(std::string_view p, size_t i, std::string_view word) {
  if (p.substr(i, word.size()) != word) return false;
  const size_t end = i + word.size();
  return end >= p.size() || (!IsIdent(p[end]) && p[end] != ':');
}

// One past the ";" that ends a module directive's metadata starting at i,
// skipping strings (with their interpolations), comments and brackets; npos
// when there is none (the program then does not compile).
size_t DirectiveEnd(std::string_view p, size_t i) {
  std::vector<char> open;  // brackets, and 'S' for an interpolation's "("
  bool inString = false;
  while (i < p.size()) {
    const char c = p[i];
    if (inString) {
      if (c == '\\' && i + 1 < p.size() && p[i + 1] == '(') {
        open.push_back('S');
        inString = false;
        i += 2;
      } else if (c == '\\') {
        i += 2;
      } else {
        inString = c != '"';
        ++i;
      }
      continue;
    }
    if (c == '#') {
      while (i < p.size() && p[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '(' || c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ')' || c == ']' || c == '}') {
      if (open.empty()) return std::string_view::npos;
      inString = open.back() == 'S';
      open.pop_back();
    } else if (c == ';' && open.empty()) {
      return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

// Where the list that path leads to opens in the text, following objects
// only (the last of equal names, as jq reads them); npos when the path ends
// anywhere else, and the whole program then says what jq says.
size_t ListAt(const jsonfmt::TextIndex& index, const std::vector<std::string>& path) {
  const std::string_view s = index.Text();
  size_t at = index.Root();
  for (const auto& name : path) {
    if (s[at] != '{') return std::string_view::npos;
    size_t found = std::string_view::npos;
    for (size_t i = jsonfmt::SkipJsonBlanks(s, at + 1); s[i] != '}';) {
      const size_t nameEnd = jsonfmt::StringLiteralEnd(s, i);
      const std::string_view inside = s.substr(i + 1, nameEnd - i - 2);
      std::string decoded;
      if (inside.find('\\') != std::string_view::npos) jsonfmt::AppendUnescaped(decoded, inside);
      const bool match = (decoded.empty() ? inside : std::string_view(decoded)) == name;
      const size_t value = jsonfmt::SkipJsonBlanks(s, jsonfmt::SkipJsonBlanks(s, nameEnd) + 1);
      if (match) found = value;
      i = jsonfmt::SkipJsonBlanks(s, index.ValueEnd(value));
      if (s[i] == ',') i = jsonfmt::SkipJsonBlanks(s, i + 1);
    }
    if (found == std::string_view::npos) return found;
    at = found;
  }
  return s[at] == '[' ? at : std::string_view::npos;
}

}  // namespace

Status CanLoad(const char* file) {
  auto lib = Open(file);
  if (!lib) return std::unexpected(lib.error());
  return {};
}

bool UsesModules(std::string_view program) {
  size_t i = SkipBlanksAndComments(program, 0);
  if (KeywordAt(program, i, "module")) {
    i = DirectiveEnd(program, i + 6);
    if (i == std::string_view::npos) return false;
    i = SkipBlanksAndComments(program, i);
  }
  return KeywordAt(program, i, "import") || KeywordAt(program, i, "include");
}

std::optional<PerElement> PerElementProgram(std::string_view program) {
  const size_t start = SkipBlanks(program, 0);
  if (program.substr(start, 1) != ".") return std::nullopt;
  PerElement out;
  size_t i = start + 1;
  // Members before the brackets: .data.records[] is .data | .records | .[].
  auto name = [&] {
    const size_t from = i;
    while (i < program.size() && IsIdent(program[i])) ++i;
    return std::string(program.substr(from, i - from));
  };
  if (i < program.size() && IsIdentStart(program[i])) {
    out.path.push_back(name());
    while (i + 1 < program.size() && program[i] == '.' && IsIdentStart(program[i + 1])) {
      ++i;
      out.path.push_back(name());
    }
  }
  if (program.substr(i, 2) != "[]") return std::nullopt;
  i += 2;
  const size_t brackets = i;
  // Member names right after the brackets: .[].a.b is .[] | .a.b.
  while (i + 1 < program.size() && program[i] == '.' && IsIdentStart(program[i + 1])) {
    ++i;
    name();
  }
  const bool members = i > brackets;
  if (i < program.size() && program[i] == ':') return std::nullopt;
  i = SkipBlanks(program, i);
  // The pipe binds loosest: whatever follows it is the right-hand side
  // whole. Anything else (",", "as", "//", an operator, "?", a comment)
  // makes the program more than the brackets and a pipe.
  if (i < program.size() &&
      (program[i] != '|' || (i + 1 < program.size() && program[i + 1] == '='))) {
    return std::nullopt;
  }
  // The leading part becomes blanks (".[] | f" runs as ".   | f", ".[].a"
  // as "   .a"), so every line and column stays where it was.
  out.program = std::string(program);
  std::string blanks(brackets - start, ' ');
  if (!members) blanks[0] = '.';
  out.program.replace(start, brackets - start, blanks);
  return out;
}

struct Filter::State {
  jq_state* jq = nullptr;
  std::vector<std::string> messages;  // error messages reported while compiling
  ~State() {
    if (jq != nullptr) Jq().jq_teardown(&jq);
  }

  static void OnError(void* self, jv msg) {
    static_cast<State*>(self)->messages.push_back(MessageText(msg));
  }

  static Result<std::unique_ptr<State>> Compile(const std::string& program) {
    auto state = std::make_unique<State>();
    state->jq = Jq().jq_init();
    if (!state->jq) return Fail("jq: error: out of memory");
    Jq().jq_set_error_cb(state->jq, &State::OnError, state.get());
    // Modules are off: no library directories (without the attribute the
    // library aborts on the first import).
    Jq().jq_set_attr(state->jq, Jq().jv_string("JQ_LIBRARY_PATH"), Jq().jv_array());
    if (!Jq().jq_compile(state->jq, program.c_str())) {
      std::string message;
      for (const auto& m : state->messages) {
        // The closing count ("jq: 1 compile error") adds nothing to the cause.
        if (m.find("compile error") != std::string::npos && m.find("error:") == std::string::npos) {
          continue;
        }
        if (!message.empty()) message += " ";
        message += OneLine(m);
      }
      if (message.empty()) message = "jq: error: compile error";
      return Fail(Bounded(message));
    }
    return state;
  }

  // Runs the program on one value. False: stop (an error, a halt, or
  // nobody reads any more).
  bool Feed(const Value& input, const Emit& emit, RunEnd& end) {
    Jq().jq_start(jq, input.copy(), 0);
    for (;;) {
      Value result(Jq().jq_next(jq));
      if (result.kind() == JV_KIND_INVALID) {
        if (Jq().jq_halted(jq)) {
          end.halt = HaltOf();
          return false;
        }
        if (Jq().jv_invalid_has_msg(result.copy())) {
          Value msg(Jq().jv_invalid_get_msg(result.copy()));
          end.error = Error(Bounded("jq: error: " + OneLine(MessageText(msg.copy()))));
          return false;
        }
        return true;
      }
      const bool isString = result.kind() == JV_KIND_STRING;
      const std::string text = isString ? StringText(result) : Dumped(result);
      if (!emit(Output{text, isString})) return false;
    }
  }

  // What jq's own program does when a filter halts.
  Halt HaltOf() {
    Halt h;
    Value code(Jq().jq_get_exit_code(jq));
    if (code.kind() == JV_KIND_NUMBER) {
      h.status = static_cast<int>(Jq().jv_number_value(code.get())) & 0xFF;
    } else if (code.kind() != JV_KIND_INVALID) {
      h.status = 5;
    }
    Value message(Jq().jq_get_error_message(jq));
    if (message.kind() == JV_KIND_STRING) {
      h.message = StringText(message);
    } else if (message.kind() != JV_KIND_INVALID && message.kind() != JV_KIND_NULL) {
      h.message = Dumped(message) + "\n";
    }
    return h;
  }
};

Filter::Filter(std::unique_ptr<State> whole, std::unique_ptr<State> each)
    : whole_(std::move(whole)), each_(std::move(each)) {}
Filter::~Filter() = default;

Result<std::unique_ptr<Filter>> Filter::Compile(std::string_view program) {
  if (!Loaded()) return std::unexpected(Loaded().error());
  if (UsesModules(program)) {
    return Fail("jq: error: import and include are not available: modules are off");
  }
  auto whole = State::Compile(std::string(program));
  if (!whole) return std::unexpected(whole.error());
  auto filter = std::unique_ptr<Filter>(new Filter(std::move(*whole), nullptr));
  if (auto each = PerElementProgram(program)) {
    if (auto compiled = State::Compile(each->program)) {
      filter->each_ = std::move(*compiled);
      filter->eachPath_ = std::move(each->path);
    }
  }
  return filter;
}

RunEnd Filter::Run(std::string_view json, const Emit& emit) {
  RunEnd end;
  // A list under a per-element program is read one element at a time,
  // once the whole text is known to be one jq reads (valid, within its
  // depth), so that nothing is printed before a fault the list holds.
  if (each_ && utf8::IsValid(json) && jsonfmt::WithinDepth(json, kJqMaxDepth)) {
    auto index = jsonfmt::TextIndex::Of(json);
    const size_t list = index ? ListAt(*index, eachPath_) : std::string_view::npos;
    if (list != std::string_view::npos) {
      bool going = true;
      index->ForEachElement(list, [&](size_t begin, size_t stop) {
        if (!going) return;
        Value element(Jq().jv_parse_sized(json.data() + begin, static_cast<int>(stop - begin)));
        going = element.kind() != JV_KIND_INVALID ? each_->Feed(element, emit, end) : false;
        if (element.kind() == JV_KIND_INVALID) end.error = Error(ReadFailure(element));
      });
      return end;
    }
  }
  if (json.size() > static_cast<size_t>(INT_MAX)) {
    end.error = Error("jq: error: the input is too large for jq");
    return end;
  }
  Value input(Jq().jv_parse_sized(json.data(), static_cast<int>(json.size())));
  if (input.kind() == JV_KIND_INVALID) {
    end.error = Error(ReadFailure(input));
    return end;
  }
  whole_->Feed(input, emit, end);
  return end;
}

}  // namespace kelbar::jq
