/*
 * Turns the text of the command's options into the parts of a request: fields, query or JSON body,
 * headers, target and method. Bad input comes back as an error for the caller to print, and
 * nothing here touches the network; file contents arrive through the reader that is passed in.
 * Fields are parsed one at a time into key and JSON value, and the caller then picks FieldsQuery
 * or FieldsBody for the whole list.
 */
#include "cmd/api/request.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "json/json_text.h"
#include "util/text.h"

namespace kelbar::cmd::api {

namespace {

// Splits at the first "=", so a value may hold more of them: "a=b=c" gives a and "b=c". "k=" is a
// valid empty value, while "=x" is refused for its empty key.
Result<std::pair<std::string, std::string>> SplitField(const std::string& arg) {
  auto eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return Fail("字段格式应为 key=value: " + arg);
  return std::pair{arg.substr(0, eq), arg.substr(eq + 1)};
}

std::optional<OrderedJson> Number(const std::string& text) {
  // JSON allows blanks around a number; a field value keeps them as text.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
      std::isspace(static_cast<unsigned char>(text.back()))) {
    return std::nullopt;
  }
  std::int64_t i = 0;
  const char* end = text.data() + text.size();
  // The whole text must be consumed, so "12ab" is no integer. One too large for 64 bits fails here
  // and goes on to the JSON parser below.
  if (auto [p, ec] = std::from_chars(text.data(), end, i); ec == std::errc() && p == end) {
    return OrderedJson(i);
  }
  // A decimal number in JSON's own spelling only (no "inf", "0x1p3", " 1").
  if (!OrderedJson::accept(text)) return std::nullopt;
  // parse() throws on text that is not JSON, so accept() has to come first. Valid JSON of another
  // kind, such as [1], is turned away by the next check and stays text.
  OrderedJson v = OrderedJson::parse(text);
  if (!v.is_number()) return std::nullopt;
  return v;
}

// Decodes %2e and no other escape, in either case, so ".%2E" counts as "..". A name that merely
// contains dots, such as "a..b", passes.
bool IsDotSegment(std::string_view seg) {
  std::string s;
  for (size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] == '%' && i + 2 < seg.size() && text::EqualsIgnoreCase(seg.substr(i, 3), "%2e")) {
      s += '.';
      i += 2;
    } else {
      s += seg[i];
    }
  }
  return s == "." || s == "..";
}

}  // namespace

Result<Field> TextField(const std::string& arg) {
  auto kv = SplitField(arg);
  if (!kv) return std::unexpected(kv.error());
  return Field{kv->first, OrderedJson(kv->second)};
}

Result<Field> TypedField(const std::string& arg, const FileReader& read) {
  auto kv = SplitField(arg);
  if (!kv) return std::unexpected(kv.error());
  const std::string& v = kv->second;
  if (v == "true") return Field{kv->first, OrderedJson(true)};
  if (v == "false") return Field{kv->first, OrderedJson(false)};
  if (v == "null") return Field{kv->first, OrderedJson(nullptr)};
  // Tested before the number and text cases. The content stays a string whatever it looks like: a
  // file holding 12 gives "12", not the number.
  if (v.starts_with("@")) {
    auto text = read(v.substr(1));
    if (!text) return Fail("读取文件 " + v.substr(1) + " 失败: " + text.error().message);
    return Field{kv->first, OrderedJson(*text)};
  }
  if (auto n = Number(v)) return Field{kv->first, *n};
  return Field{kv->first, OrderedJson(v)};
}

client::Query FieldsQuery(const std::vector<Field>& fields) {
  client::Query q;
  for (const auto& [key, value] : fields) {
    // Compact() would put quotes around a string, so strings are taken out directly; 2 and true
    // become "2" and "true". A repeated key keeps its last value.
    q[key] = value.is_string() ? value.get<std::string>() : jsonfmt::Compact(value);
  }
  return q;
}

OrderedJson FieldsBody(const std::vector<Field>& fields) {
  OrderedJson body = OrderedJson::object();
  for (const auto& [key, value] : fields) body[key] = value;
  return body;
}

Result<std::pair<std::string, std::string>> ParseHeader(const std::string& arg) {
  // The length 3 is spelled out because the view would otherwise end at the NUL and not search for
  // it.
  if (arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail("请求头含有非法字符 (回车、换行或空字符)");
  }
  auto colon = arg.find(':');
  // Blanks before the colon are stripped ahead of the credential comparison, so "Cookie : x" is
  // recognised as Cookie. Later colons belong to the value.
  std::string name = arg.substr(0, colon);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  bool token = !name.empty();
  for (unsigned char c : name) token = token && c > 0x20 && c < 0x7f && c != ':';
  if (colon == std::string::npos || !token) return Fail("请求头格式应为 'Name: value': " + arg);
  for (const char* secret : {"Authorization", "Proxy-Authorization", "kb_token", "Cookie"}) {
    if (text::EqualsIgnoreCase(name, secret))
      return Fail("不能自行设置凭据请求头 " + name + "，kelbar 会附上自己的凭据");
  }
  std::string value(text::TrimLeft(std::string_view(arg).substr(colon + 1), text::kBlanks));
  return std::pair{name, value};
}

Result<std::string> Target(const std::string& path) {
  if (path.empty()) return Fail("路径不能为空");
  bool full = path.starts_with("http://") || path.starts_with("https://");
  std::string target = full || path.starts_with("/") ? path : "/api/v1/webconsole/" + path;
  // For a full address the path begins at the first "/" after the host; with none there is no
  // segment to check.
  size_t start = full ? target.find('/', target.find("://") + 3) : 0;
  if (start == std::string::npos) return target;
  std::string_view p(target);
  // Query and fragment are cut off, so dots in "?x=.." are not judged. Each turn of the loop
  // starts at a "/", and doubled slashes merely give an empty segment.
  p = p.substr(start, p.find_first_of("?#", start) - start);
  while (!p.empty()) {
    p.remove_prefix(1);  // the "/"
    std::string_view seg = p.substr(0, p.find('/'));
    if (IsDotSegment(seg)) return Fail("无效的路径: " + path);
    p.remove_prefix(seg.size());
  }
  return target;
}

Result<std::string> Method(const ApiOptions& o) {
  if (o.method.empty()) {
    // With --paginate, fields alone keep the method at GET; an input still gives POST, which
    // Prepare then refuses.
    bool body = !o.input.empty() || (!o.paginate && (!o.fields.empty() || !o.typed.empty()));
    return body ? "POST" : "GET";
  }
  std::string m = o.method;
  for (auto& c : m) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return Fail("无效的请求方法: " + o.method);
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return m;
}

}  // namespace kelbar::cmd::api
