#include "client/envelope.h"

#include <climits>
#include <cstdio>

#include "json/json_index.h"
#include "util/text.h"
#include "util/utf8.h"

namespace kelbar::client {

namespace {

struct Member {
  std::string key;
  std::string_view raw;  // the value's text exactly as received
};

// The members of the object at the root of an indexed text, in document
// order.
std::vector<Member> ObjectMembers(const jsonfmt::TextIndex& index) {
  const std::string_view s = index.Text();
  std::vector<Member> out;
  for (size_t i = jsonfmt::SkipJsonBlanks(s, index.Root() + 1); s[i] == '"';) {
    const size_t keyEnd = jsonfmt::StringLiteralEnd(s, i);
    std::string key;
    jsonfmt::AppendUnescaped(key, s.substr(i + 1, keyEnd - i - 2));
    i = jsonfmt::SkipJsonBlanks(s, jsonfmt::SkipJsonBlanks(s, keyEnd) + 1);  // past ":"
    const size_t end = index.ValueEnd(i);
    out.push_back({std::move(key), s.substr(i, end - i)});
    i = jsonfmt::SkipJsonBlanks(s, end);
    if (s[i] != ',') break;
    i = jsonfmt::SkipJsonBlanks(s, i + 1);
  }
  return out;
}

// An int member: null leaves it, an integer literal in range sets it,
// anything else (fraction, exponent, string...) is a type error.
bool DecodeInt(std::string_view raw, int& target) {
  Json v = Json::parse(raw);
  if (v.is_null()) return true;
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT_MAX)) return false;
    target = static_cast<int>(u);
    return true;
  }
  auto n = v.get<std::int64_t>();
  if (n < INT_MIN || n > INT_MAX) return false;
  target = static_cast<int>(n);
  return true;
}

bool DecodeString(std::string_view raw, std::string& target) {
  Json v = Json::parse(raw);
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  target = v.get<std::string>();
  return true;
}

bool Is(std::string_view key, std::string_view name) { return text::EqualsIgnoreCase(key, name); }

std::string Format(const char* fmt, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, n);
  return buf;
}

// Invalid bytes read as U+FFFD, as everywhere JSON is decoded: a reply
// with one stray byte in a message is still the envelope it claims to be.
std::string_view ValidText(std::string_view body, std::string& storage) {
  if (utf8::IsValid(body)) return body;
  storage = utf8::Sanitize(body);
  return storage;
}

Error HttpError(const HttpResponse& res) {
  std::string storage;
  Json body = Json::parse(ValidText(res.body, storage), nullptr, false);
  if (body.is_object()) {
    auto msg = body.find("msg");
    if (msg != body.end() && msg->is_string() && !msg->get<std::string>().empty()) {
      return Error(msg->get<std::string>());
    }
    auto err = body.find("error");
    if (err != body.end() && err->is_string() && !err->get<std::string>().empty()) {
      return Error(Format("HTTP %d: ", res.status) + err->get<std::string>());
    }
  }
  // Cut at the error-body limit: the text says so (and a cut JSON object
  // never decodes, so it always ends up here).
  return Error(Format("HTTP %d: ", res.status) + res.body +
               (res.cut ? ErrorBodyCutNote(res.body.size()) : ""));
}

}  // namespace

namespace {

// Where the data member's text lies in the body: offset and length into the
// text that was decoded (the body itself unless it had to be sanitised).
struct DataSpan {
  size_t pos = 0, len = 0;
  bool present = false;
};

// The envelope without its data text; span says where that text is.
std::optional<ApiResponse> DecodeFrame(std::string_view body, DataSpan& span) {
  const auto index = jsonfmt::TextIndex::Of(body);
  if (!index) return std::nullopt;
  // A body behind a byte order mark is no envelope.
  const size_t first = jsonfmt::SkipJsonBlanks(body, 0);
  ApiResponse env;
  if (body.substr(first, 4) == "null") return env;
  if (body[first] != '{') return std::nullopt;
  for (const auto& m : ObjectMembers(*index)) {
    // Later members win; names match in any letter case.
    bool ok = true;
    if (Is(m.key, "status")) {
      ok = DecodeInt(m.raw, env.status);
    } else if (Is(m.key, "code")) {
      ok = DecodeInt(m.raw, env.code);
    } else if (Is(m.key, "msg")) {
      ok = DecodeString(m.raw, env.msg);
    } else if (Is(m.key, "data")) {
      span = {static_cast<size_t>(m.raw.data() - body.data()), m.raw.size(), true};
    }
    if (!ok) return std::nullopt;
  }
  return env;
}

// The envelope of a body the caller gives up: the data text is cut out of
// the body in place, so a big reply never exists twice.
std::optional<ApiResponse> DecodeOwned(std::string& body) {
  DataSpan span;
  if (!utf8::IsValid(body)) {
    std::string valid = utf8::Sanitize(body);
    auto env = DecodeFrame(valid, span);
    if (env && span.present) env->data = valid.substr(span.pos, span.len);
    return env;
  }
  auto env = DecodeFrame(body, span);
  if (env && span.present) {
    body.erase(span.pos + span.len);
    body.erase(0, span.pos);
    env->data = std::move(body);
  }
  return env;
}

}  // namespace

std::optional<ApiResponse> DecodeEnvelope(std::string_view received) {
  std::string storage;
  std::string_view body = ValidText(received, storage);
  DataSpan span;
  auto env = DecodeFrame(body, span);
  if (env && span.present) env->data = std::string(body.substr(span.pos, span.len));
  return env;
}

Reply InterpretReply(const HttpResponse& res) {
  HttpResponse copy = res;
  return InterpretReply(std::move(copy));
}

Reply InterpretReply(HttpResponse&& res) {
  Reply reply;
  if (res.status == 401) {
    reply.error = Error(kSessionExpired);
    return reply;
  }
  if (res.status >= 400) {
    reply.error = HttpError(res);
    return reply;
  }
  const int status = res.status;
  std::string body = std::move(res.body);
  // A body that is no envelope is data as it is; the decoder leaves it
  // whole when it says so.
  auto env = DecodeOwned(body);
  if (!env) {
    reply.response = ApiResponse{status, 0, "", std::move(body)};
    return reply;
  }
  if (env->status != 0 && env->status != 200) {
    reply.error =
        Error(!env->msg.empty() ? env->msg : Format("请求失败 (status: %d)", env->status));
  } else if (env->code != 0 && env->code != 200) {
    reply.error = Error(!env->msg.empty() ? env->msg : Format("请求失败 (code: %d)", env->code));
  }
  reply.response = std::move(*env);
  return reply;
}

}  // namespace kelbar::client
