// Query, form and path escaping, and Base64: the pieces of a request address
// and its credentials that must be byte-exact.
#include <openssl/evp.h>

#include "client/client.h"

namespace kelbar::client {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Takes an unsigned char so that bytes from 0x80 up still give a table index of 0 to 15: 0xE4
// becomes "%E4".
void PutEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// application/x-www-form-urlencoded: blank as "+", unreserved kept, every
// other byte %XX.
std::string FormEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

void AppendPair(std::string& out, std::string_view key, std::string_view value) {
  // The separator depends on out being empty, so out must hold nothing but pairs; a path is joined
  // later, in AppendQuery.
  if (!out.empty()) out += '&';
  out += FormEscape(key);
  out += '=';
  out += FormEscape(value);
}

// Characters allowed as they are inside one path segment (RFC 3986 pchar
// without pct-encoded): unreserved, sub-delims, ":" and "@".
bool SegmentSafe(unsigned char c) {
  if (Unreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [k, v] : query.Sent()) {
    // A pair with an empty value is dropped, so a caller that must send "key=" has to append it
    // itself.
    if (!v.empty()) AppendPair(out, k, v);
  }
  return out;
}

std::string EncodeForm(const FormValues& form) {
  std::string out;
  for (const auto& [k, values] : form) {
    // Unlike EncodeQuery, this keeps empty values and repeats the key for each value; a key with
    // no values adds nothing.
    for (const auto& v : values) AppendPair(out, k, v);
  }
  return out;
}

std::string AppendQuery(std::string path, const Query& query) {
  std::string q = EncodeQuery(query);
  if (q.empty()) return path;
  // A path that already has a query is extended: "/a?x=1" with y=2 gives "/a?x=1&y=2".
  path += path.find('?') == std::string::npos ? '?' : '&';
  return path + q;
}

Result<std::string> PathSegment(std::string_view value) {
  // Both names consist of unreserved characters, so escaping would leave them as they are and they
  // could be resolved as dot segments, changing the path. Elsewhere a slash becomes "%2F", and "%"
  // becomes "%25", so the value must not be escaped beforehand.
  if (value == "." || value == "..") {
    return Fail("无效的路径参数: \"" + std::string(value) + "\"");
  }
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (SegmentSafe(c)) {
      out += static_cast<char>(c);
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

// Only "%s" is a placeholder; any other "%" is copied as it is. The number of arguments must match
// exactly: "/x/%s/%s" with "a b" and "c" gives "/x/a%20b/c", while one or three arguments fail.
Result<std::string> FormatPath(std::string_view fmt, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size() || fmt[i + 1] != 's') {
      out += fmt[i];
      continue;
    }
    if (next >= args.size()) return Fail("FormatPath: too few arguments for " + std::string(fmt));
    auto seg = PathSegment(args[next++]);
    if (!seg) return seg;
    out += *seg;
    ++i;
  }
  if (next != args.size()) return Fail("FormatPath: too many arguments for " + std::string(fmt));
  return out;
}

std::string Base64(std::string_view bytes) {
  // Four characters for every three bytes begun: 5 bytes give 4 * (7 / 3) = 8. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string RedactUrl(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t start = scheme + 3;
  // The search for "@" stops at the end of the authority, so one in the path or query is not taken
  // for the end of the credentials.
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  // The last "@" ends the credentials, so a password containing "@" is replaced whole. The first
  // colon starts it: "u:p@h" becomes "u:xxxxx@h", and a user name without a colon stays unchanged.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "xxxxx";
  out += url.substr(start + at);
  return out;
}

}  // namespace kelbar::client
