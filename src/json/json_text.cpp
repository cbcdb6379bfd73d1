// Decoding, number spellings and the value text (ValueText) of JSON values.
#include "json/json_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/utf8.h"

namespace kelbar::jsonfmt {
namespace {

// The library prefixes its messages with "[json.exception.<kind>.<n>] ";
// users only need the description of the fault.
std::string CleanParseMessage(const char* what) {
  std::string msg(what);
  if (msg.starts_with("[json.exception.")) {
    if (auto pos = msg.find("] "); pos != std::string::npos) msg.erase(0, pos + 2);
  }
  return msg;
}

// Integers a double holds exactly become doubles while parsing, so code
// sees one kind of number for them. Larger ones (64-bit identifiers) stay
// integers, so that they are written out again with their exact digits.
template <class J>
bool ExactAsDouble(const J& v) {
  if (v.is_number_unsigned()) return ReadsAsDouble(v.template get<std::uint64_t>());
  return ReadsAsDouble(v.template get<std::int64_t>());
}

// Integers that a double holds exactly become doubles, members and elements
// included.
template <class J>
void NumbersAsDoubles(J& v) {
  if (v.is_number_integer()) {
    if (ExactAsDouble(v)) v = v.template get<double>();
  } else if (v.is_structured()) {
    for (auto& e : v) NumbersAsDoubles(e);
  }
}

// Parsed without a callback: the library's callback parser rescans a list
// at the end of every object in it, which made big lists take minutes.
template <class J>
Result<J> ParseValid(std::string_view text) {
  if (!WithinDepth(text)) return Fail("exceeded max depth");
  try {
    J v = J::parse(text.begin(), text.end());
    NumbersAsDoubles(v);
    return v;
  } catch (const nlohmann::json::exception& e) {
    return Fail(CleanParseMessage(e.what()));
  }
}

// A stray invalid byte inside a string should not make a whole reply
// unreadable: like other decoders, it reads as U+FFFD.
template <class J>
Result<J> ParseAs(std::string_view text) {
  if (utf8::IsValid(text)) return ParseValid<J>(text);
  return ParseValid<J>(utf8::Sanitize(text));
}

// Shortest round-trip digits in scientific form, e.g. "1.234567e+06".
std::string Scientific(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return std::string(buf, res.ptr);
}

// Shortest round-trip digits in plain form, e.g. "0.0001" or "100000". Built
// from the shortest digits rather than the exact binary value, so 2^64 is
// "18446744073709552000", not "18446744073709551616".
std::string Fixed(double d) {
  const std::string sci = Scientific(d);
  const auto e = sci.find('e');
  const int exp = std::atoi(sci.c_str() + e + 1);
  std::string_view mant(sci.data(), e);
  std::string out;
  if (mant.front() == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const auto int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len);
  }
  return out;
}

// The decimal exponent of the shortest scientific spelling.
int DecimalExponent(const std::string& sci) {
  auto e = sci.find('e');
  return e == std::string::npos ? 0 : std::atoi(sci.c_str() + e + 1);
}

template <class J>
double AsDouble(const J& v) {
  return v.template get<double>();
}

template <class J>
void AppendValueText(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      // Shown on terminals: server text never drives one.
      utf8::AppendTerminalSafe(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      out += NumberText(AsDouble(v));
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ' ';
        first = false;
        AppendValueText(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      // Keys ascending by bytes, whatever order the object keeps.
      std::vector<std::pair<const std::string*, const J*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += "map[";
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out += ' ';
        first = false;
        utf8::AppendTerminalSafe(out, *key);
        out += ':';
        AppendValueText(out, *value);
      }
      out += ']';
      return;
    }
    default:  // null, discarded, binary
      out += "<nil>";
      return;
  }
}

}  // namespace

namespace {
constexpr std::int64_t kExact = std::int64_t{1} << 53;
}  // namespace

bool ReadsAsDouble(std::int64_t n) { return n >= -kExact && n <= kExact; }
bool ReadsAsDouble(std::uint64_t n) { return n <= std::uint64_t(kExact); }

ReadNumber ReadNumberToken(std::string_view token) {
  using Kind = ReadNumber::Kind;
  const bool whole = token.find_first_of(".eE") == std::string_view::npos;
  if (whole && token.size() <= 15) {  // at most 15 digits: a double holds it exactly
    std::int64_t n = 0;
    for (char c : token) {
      if (c != '-') n = n * 10 + (c - '0');
    }
    return {Kind::kDouble, static_cast<double>(token[0] == '-' ? -n : n)};
  }
  const std::string text(token);
  errno = 0;
  if (whole && text[0] == '-') {
    const std::int64_t n = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == 0) {
      return ReadsAsDouble(n) ? ReadNumber{Kind::kDouble, static_cast<double>(n)}
                              : ReadNumber{Kind::kInteger, 0, n};
    }
  } else if (whole) {
    const std::uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == 0) {
      return ReadsAsDouble(n) ? ReadNumber{Kind::kDouble, static_cast<double>(n)}
                              : ReadNumber{Kind::kUnsigned, 0, 0, n};
    }
  }
  return {Kind::kDouble, std::strtod(text.c_str(), nullptr)};
}

bool WithinDepth(std::string_view text, int maxDepth) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '{':
      case '[':
        if (++depth > maxDepth) return false;
        break;
      case '}':
      case ']':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Result<Json> Parse(std::string_view text) { return ParseAs<Json>(text); }
Result<OrderedJson> ParseOrdered(std::string_view text) { return ParseAs<OrderedJson>(text); }
Result<Json> ParseUtf8(std::string_view text) { return ParseValid<Json>(text); }

Error NotAnObject() { return Error("解析返回数据失败: 不是 JSON 对象"); }

Result<Json> ParseObjectOrNull(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return parsed;
  if (!parsed->is_object() && !parsed->is_null()) return std::unexpected(NotAnObject());
  return parsed;
}

std::string NumberText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  std::string sci = Scientific(d);
  int exp = DecimalExponent(sci);
  if (exp < -4 || exp >= 6) return sci;
  return Fixed(d);
}

std::string JsonNumberText(double d) {
  // JSON has no spelling for these; null is the only valid stand-in.
  if (!std::isfinite(d)) return "null";
  double a = std::fabs(d);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) return Fixed(d);
  std::string sci = Scientific(d);
  // Exponents are written without leading zeros: e-07 becomes e-7.
  auto e = sci.find('e');
  std::size_t digits = e + 2;
  std::size_t zeros = 0;
  while (digits + zeros + 1 < sci.size() && sci[digits + zeros] == '0') ++zeros;
  sci.erase(digits, zeros);
  return sci;
}

std::string ValueText(const Json& v) {
  std::string out;
  AppendValueText(out, v);
  return out;
}

std::string ValueText(const OrderedJson& v) {
  std::string out;
  AppendValueText(out, v);
  return out;
}

std::string MemberText(const Json& v, std::string_view key) {
  if (!v.is_object()) return "<nil>";
  auto it = v.find(std::string(key));
  if (it == v.end()) return "<nil>";
  return ValueText(*it);
}

namespace {

template <class J>
std::optional<std::string> Unencodable(const J& v) {
  if (v.is_number_float() && !std::isfinite(v.template get<double>())) {
    double d = v.template get<double>();
    return std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN"
                                                       : d > 0       ? "+Inf"
                                                                     : "-Inf");
  }
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (auto e = Unencodable(item)) return e;
    }
  }
  return std::nullopt;
}

template <class J>
Result<std::string> CompactCheckedImpl(const J& v) {
  if (auto e = Unencodable(v)) return Fail(*e);
  try {
    return Compact(v);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

Result<std::string> CompactChecked(const Json& v) { return CompactCheckedImpl(v); }
Result<std::string> CompactChecked(const OrderedJson& v) { return CompactCheckedImpl(v); }

}  // namespace kelbar::jsonfmt
