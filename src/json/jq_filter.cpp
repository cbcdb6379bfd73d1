#include "json/jq_filter.h"

extern "C" {
#include <jq.h>
#include <jv.h>
}

namespace kelbar::jq {

namespace {

// Owns one jv (the library's values are reference counted by hand).
class Value {
 public:
  explicit Value(jv v) : v_(v) {}
  ~Value() { jv_free(v_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  jv get() const { return v_; }
  jv copy() const { return jv_copy(v_); }
  jv_kind kind() const { return jv_get_kind(v_); }

 private:
  jv v_;
};

// The text of a message value: a string as it is, anything else dumped.
std::string MessageText(jv msg) {
  Value m(msg);
  if (m.kind() == JV_KIND_STRING) {
    return std::string(jv_string_value(m.get()),
                       static_cast<size_t>(jv_string_length_bytes(m.copy())));
  }
  Value dumped(jv_dump_string(m.copy(), 0));
  return jv_string_value(dumped.get());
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

struct Filter::State {
  jq_state* jq = nullptr;
  std::vector<std::string> messages;  // error messages reported while compiling
  ~State() { jq_teardown(&jq); }

  static void OnError(void* self, jv msg) {
    static_cast<State*>(self)->messages.push_back(MessageText(msg));
  }
};

Filter::Filter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Filter::~Filter() = default;

Result<std::unique_ptr<Filter>> Filter::Compile(std::string_view program) {
  auto state = std::make_unique<State>();
  state->jq = jq_init();
  if (!state->jq) return Fail("jq: error: out of memory");
  jq_set_error_cb(state->jq, &State::OnError, state.get());
  std::string text(program);
  if (!jq_compile(state->jq, text.c_str())) {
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
  Value input(jv_parse_sized(json.data(), static_cast<int>(json.size())));
  if (input.kind() == JV_KIND_INVALID) {
    Value msg(jv_invalid_get_msg(input.copy()));
    out.error = Error("jq: error: " + (msg.kind() == JV_KIND_STRING
                                           ? std::string(jv_string_value(msg.get()))
                                           : std::string("invalid JSON input")));
    return out;
  }
  jq_start(state_->jq, input.copy(), 0);
  for (;;) {
    Value result(jq_next(state_->jq));
    if (result.kind() == JV_KIND_INVALID) {
      if (jv_invalid_has_msg(result.copy())) {
        Value msg(jv_invalid_get_msg(result.copy()));
        out.error = Error("jq: error: " + OneLine(MessageText(msg.copy())));
      }
      break;
    }
    if (result.kind() == JV_KIND_STRING) {
      out.outputs.push_back({MessageText(result.copy()), true});
      continue;
    }
    Value dumped(jv_dump_string(result.copy(), 0));
    out.outputs.push_back({jv_string_value(dumped.get()), false});
  }
  return out;
}

}  // namespace kelbar::jq
