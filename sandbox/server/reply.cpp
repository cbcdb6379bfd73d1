/*
 * Wraps handler results in JSON envelopes and reads forms, JSON bodies, parameters and the Host
 * header out of requests. The senders set both the HTTP status and the body. The readers do not
 * reject a request themselves: malformed input stays as literal text or becomes nullopt or the
 * caller's fallback, and the handler decides what to answer.
 */
#include "server/reply.h"

namespace kelbar::sandbox {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "a+b%41" becomes "a bA". An escape that is cut short or has a non-hex digit, such as "%4" or
    // "%zz", is copied as it stands.
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

void SendData(httplib::Response& res, const Json& data) {
  Json env = {{"status", 200}, {"code", 200}, {"msg", "success"}, {"data", data}};
  res.status = 200;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw here.
  res.set_content(env.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void SendFailure(httplib::Response& res, int code, const std::string& msg) {
  Json env = {{"status", code}, {"code", code}, {"msg", msg}, {"data", nullptr}};
  res.status = 200;
  res.set_content(env.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

void SendHttpError(httplib::Response& res, int httpStatus, const std::string& msg) {
  Json env = {{"status", httpStatus}, {"code", httpStatus}, {"msg", msg}};
  res.status = httpStatus;
  res.set_content(env.dump(-1, ' ', false, Json::error_handler_t::replace), kJsonType);
}

// Splits at '&' before decoding, so an encoded "%26" stays inside its value. Only the first '='
// separates: "a=b=c" gives a the value "b=c", and a key without '=' gets "".
std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(pos, end - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      out[FormDecode(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : FormDecode(pair.substr(eq + 1));
    }
    pos = end + 1;
  }
  return out;
}

std::optional<nlohmann::json> JsonObjectBody(const httplib::Request& req) {
  auto j = nlohmann::json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string Param(const httplib::Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : "";
}

std::string BaseUrl(const httplib::Request& req, const std::string& fallback) {
  std::string host = req.get_header_value("Host");
  if (host.empty() || host.size() > 255) return fallback;
  for (char c : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']';
    if (!ok) return fallback;
  }
  return "http://" + host;
}

int IntParam(const httplib::Request& req, const std::string& key, int fallback) {
  std::string v = Param(req, key);
  if (v.empty()) return fallback;
  try {
    // stoi throws for text without a leading number and for values beyond int; both end in the
    // fallback.
    return std::stoi(v);
  } catch (...) {
    return fallback;
  }
}

}  // namespace kelbar::sandbox
