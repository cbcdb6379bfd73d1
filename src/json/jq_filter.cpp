#include "json/jq_filter.h"

#include <dlfcn.h>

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
#define KELBAR_JQ_FUNCTIONS(X)                                                               \
  X(jq_init) X(jq_teardown) X(jq_set_error_cb) X(jq_compile) X(jq_start) X(jq_next)          \
  X(jv_free) X(jv_copy) X(jv_get_kind) X(jv_string_value) X(jv_string_length_bytes)          \
  X(jv_dump_string) X(jv_parse_sized) X(jv_invalid_get_msg) X(jv_invalid_has_msg)

struct Library {
#define KELBAR_JQ_MEMBER(name) decltype(&::name) name = nullptr;
  KELBAR_JQ_FUNCTIONS(KELBAR_JQ_MEMBER)
#undef KELBAR_JQ_MEMBER
};

Result<Library> Open(const char* file) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Fail(std::string("jq: error: cannot load ") + file + (why ? std::string(": ") + why : ""));
  }
  Library lib;
#define KELBAR_JQ_LOAD(name)                                                        \
  lib.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));             \
  if (!lib.name) {                                                                  \
    dlclose(handle);                                                                \
    return Fail(std::string("jq: error: ") + file + " has no function " #name);      \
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

// The text of a message value: a string as it is, anything else dumped.
std::string MessageText(jv msg) {
  Value m(msg);
  if (m.kind() == JV_KIND_STRING) {
    return std::string(Jq().jv_string_value(m.get()),
                       static_cast<size_t>(Jq().jv_string_length_bytes(m.copy())));
  }
  Value dumped(Jq().jv_dump_string(m.copy(), 0));
  return Jq().jv_string_value(dumped.get());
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

}  // namespace

Status CanLoad(const char* file) {
  auto lib = Open(file);
  if (!lib) return std::unexpected(lib.error());
  return {};
}

struct Filter::State {
  jq_state* jq = nullptr;
  std::vector<std::string> messages;  // error messages reported while compiling
  ~State() { Jq().jq_teardown(&jq); }

  static void OnError(void* self, jv msg) {
    static_cast<State*>(self)->messages.push_back(MessageText(msg));
  }
};

Filter::Filter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Filter::~Filter() = default;

Result<std::unique_ptr<Filter>> Filter::Compile(std::string_view program) {
  if (!Loaded()) return std::unexpected(Loaded().error());
  auto state = std::make_unique<State>();
  state->jq = Jq().jq_init();
  if (!state->jq) return Fail("jq: error: out of memory");
  Jq().jq_set_error_cb(state->jq, &State::OnError, state.get());
  std::string text(program);
  if (!Jq().jq_compile(state->jq, text.c_str())) {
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
    return Fail(message);
  }
  return std::unique_ptr<Filter>(new Filter(std::move(state)));
}

RunResult Filter::Run(std::string_view json) {
  RunResult out;
  Value input(Jq().jv_parse_sized(json.data(), static_cast<int>(json.size())));
  if (input.kind() == JV_KIND_INVALID) {
    Value msg(Jq().jv_invalid_get_msg(input.copy()));
    out.error = Error("jq: error: " + (msg.kind() == JV_KIND_STRING
                                           ? std::string(Jq().jv_string_value(msg.get()))
                                           : std::string("invalid JSON input")));
    return out;
  }
  Jq().jq_start(state_->jq, input.copy(), 0);
  for (;;) {
    Value result(Jq().jq_next(state_->jq));
    if (result.kind() == JV_KIND_INVALID) {
      if (Jq().jv_invalid_has_msg(result.copy())) {
        Value msg(Jq().jv_invalid_get_msg(result.copy()));
        out.error = Error("jq: error: " + OneLine(MessageText(msg.copy())));
      }
      break;
    }
    if (result.kind() == JV_KIND_STRING) {
      out.outputs.push_back({MessageText(result.copy()), true});
      continue;
    }
    Value dumped(Jq().jv_dump_string(result.copy(), 0));
    out.outputs.push_back({Jq().jv_string_value(dumped.get()), false});
  }
  return out;
}

}  // namespace kelbar::jq
