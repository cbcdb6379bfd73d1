#include "transfer/names.h"

#include <cmath>

#include "json/json_text.h"
#include "util/utf8.h"

namespace kelbar::transfer {

std::optional<std::string> NameProblem(std::string_view name) {
  if (name.empty()) return "名称为空";
  if (name == "." || name == "..") return "名称不能是 \".\" 或 \"..\"";
  for (size_t i = 0; i < name.size();) {
    const auto d = utf8::DecodeAt(name, i);
    const char32_t cp = d.valid ? d.cp : static_cast<unsigned char>(name[i]);
    if (cp == '/' || cp == '\\') return "名称含有路径分隔符";
    if (cp < 0x20 || cp == 0x7F || (d.valid && cp >= 0x80 && cp <= 0x9F)) {
      return "名称含有控制字符";
    }
    if (d.valid && utf8::IsBidiControl(cp)) return "名称含有文字方向控制字符";
    i += d.len;
  }
  return std::nullopt;
}

std::optional<std::string> CodeText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Tested before the signed case because is_number_integer is true for unsigned values too, and
  // one above the int64 range would come out wrong there.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    constexpr double kExact = 9007199254740992.0;  // 2^53
    // 12345678.0 gives "12345678"; 1.5 and 1e300 go to dump instead.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < kExact) {
      return std::to_string(static_cast<long long>(d));
    }
    return v.dump();
  }
  if (v.is_boolean()) return v.dump();
  return std::nullopt;
}

Result<nlohmann::json> ParseExact(std::string_view text) {
  if (jsonfmt::WithinDepth(text)) {
    // With exceptions off, bad text gives a discarded value, so malformed and too deep text both
    // end in jsonfmt::Parse.
    auto exact = nlohmann::json::parse(text, nullptr, false);
    if (!exact.is_discarded()) return exact;
  }
  return jsonfmt::Parse(text);
}

std::optional<std::string> MemberCode(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end()) return std::nullopt;
  return CodeText(*it);
}

std::optional<std::string> DefaultFileName(std::string_view built) {
  if (built.starts_with("./")) built.remove_prefix(2);
  // "./a.csv" gives "a.csv", while "./../a" leaves "../a", whose separator makes it nothing.
  if (!PlainName(built)) return std::nullopt;
  return std::string(built);
}

}  // namespace kelbar::transfer
