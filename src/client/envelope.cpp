#include "client/envelope.h"

#include <strings.h>

#include <climits>
#include <cstdio>

#include "util/utf8.h"

namespace kelbar::client {

namespace {

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// End (one past the closing quote) of the string literal starting at i.
size_t StringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// End of the JSON value starting at i (the text is known to be valid JSON).
size_t ValueEnd(std::string_view s, size_t i) {
  if (s[i] == '"') return StringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        i = StringEnd(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
  return i;
}

struct Member {
  std::string key;
  std::string_view raw;  // the value's text exactly as received
};

// The members of a valid JSON object text, in document order.
std::vector<Member> ObjectMembers(std::string_view s) {
  std::vector<Member> out;
  size_t i = SkipSpace(s, 0) + 1;  // past "{"
  for (;;) {
    i = SkipSpace(s, i);
    if (i >= s.size() || s[i] != '"') break;
    size_t keyEnd = StringEnd(s, i);
    std::string key = Json::parse(s.substr(i, keyEnd - i)).get<std::string>();
    i = SkipSpace(s, keyEnd) + 1;  // past ":"
    i = SkipSpace(s, i);
    size_t end = ValueEnd(s, i);
    out.push_back({std::move(key), s.substr(i, end - i)});
    i = SkipSpace(s, end);
    if (i >= s.size() || s[i] != ',') break;
    ++i;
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

bool Is(const std::string& key, const char* name) { return strcasecmp(key.c_str(), name) == 0; }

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
  return Error(Format("HTTP %d: ", res.status) + res.body);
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
  if (!Json::accept(body)) return std::nullopt;
  size_t first = SkipSpace(body, 0);
  ApiResponse env;
  if (body.substr(first, 4) == "null") return env;
  if (body[first] != '{') return std::nullopt;
  for (const auto& m : ObjectMembers(body)) {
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
