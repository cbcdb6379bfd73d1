// The text forms of JSON values that users and the server see.
//
// Decoded numbers are treated as doubles wherever they are formatted, so a
// value read from the server prints the same whether the parser kept it as an
// integer or a float. Objects of nlohmann::json iterate in ascending byte
// order of their keys (generic maps); records whose member order is fixed are
// built as nlohmann::ordered_json and keep the order they were built in.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/utf8.h"

namespace kelbar::jsonfmt {

class TextIndex;  // json/json_index.h

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Code points above ASCII that JSON output writes as \u escapes: the C1
// controls (some terminals obey them) and the bidirectional controls
// (they reorder what is shown). A reader gets the string back, and the
// text sink has nothing to replace.
inline bool EscapedAboveAscii(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || utf8::IsBidiControl(cp);
}
// "\u" and four lowercase hex digits of code (a code point of the BMP).
void AppendUnicodeEscape(std::string& out, unsigned code);

// Deepest nesting of objects and lists a reader accepts: the writers
// recurse once per level.
inline constexpr int kMaxDepth = 10000;

// Whether the brackets of a JSON text (strings skipped) nest no deeper than
// maxDepth. A cheap scan for readers that parse with the library directly.
bool WithinDepth(std::string_view text, int maxDepth = kMaxDepth);

// Parses text as JSON; nesting beyond kMaxDepth fails. The error text describes the syntax fault;
// it is passed on to users unchanged.
Result<Json> Parse(std::string_view text);
Result<OrderedJson> ParseOrdered(std::string_view text);
// Parse of a text known to be valid UTF-8 (a piece of a text TextIndex
// accepted): the same value, without checking the bytes again.
Result<Json> ParseUtf8(std::string_view text);

// The error of reply data that should be an object and is not:
// "解析返回数据失败: 不是 JSON 对象".
Error NotAnObject();
// Parse of reply data that must be an object or null; anything else fails
// with NotAnObject().
Result<Json> ParseObjectOrNull(std::string_view text);

// Whether a whole number read from JSON is held as a double (it is exactly
// representable: |n| <= 2^53) rather than as a 64-bit integer.
bool ReadsAsDouble(std::int64_t n);
bool ReadsAsDouble(std::uint64_t n);

// A number token of a valid text as the reader holds it: whole numbers that
// fit 64 bits are integers, kept as doubles where ReadsAsDouble says so;
// everything else is a double.
struct ReadNumber {
  enum class Kind { kDouble, kInteger, kUnsigned } kind = Kind::kDouble;
  double d = 0;
  std::int64_t i = 0;
  std::uint64_t u = 0;
};
ReadNumber ReadNumberToken(std::string_view token);

// The value starting at `at` in the text of an index, as Parse reads it
// (Parse of that piece of text gives the same value).
Json DecodeIndexed(const TextIndex& index, size_t at);

// The value text, how a value reads in plain output: strings unquoted, numbers by the shortest
// round-trip rule with exponent form below 1e-4 or from 1e+06 on
// (1234567 -> "1.234567e+06", 1e6 -> "1e+06", 100000 -> "100000",
// 0.00001 -> "1e-05"), true/false, null -> "<nil>", lists "[a b]",
// objects "map[k:v k2:v2]" with keys ascending.
std::string ValueText(const Json& v);
std::string ValueText(const OrderedJson& v);

// The value text of a member of an object; "<nil>" when the member is
// missing or when v is not an object.
std::string MemberText(const Json& v, std::string_view key);

// Value-text form of one number.
std::string NumberText(double d);

// Indented form: two blanks per level, "<" ">" "&" escaped as \u003c \u003e
// \u0026, numbers in plain decimal when 0 or 1e-6 <= |x| < 1e21, else
// exponent form without leading exponent zeros (1e+21, 1e-7). No line feed
// after the closing bracket. Empty object "{}", empty list "[]".
std::string Indent(const Json& v);
std::string Indent(const OrderedJson& v);
// The indented form written to a stream as it is produced.
void IndentTo(std::ostream& out, const Json& v);
void IndentTo(std::ostream& out, const OrderedJson& v);
// The indented form of the text an index was built from, written straight
// from the text: the same bytes as IndentTo(out, *Parse(text)), with object
// members sorted and duplicate names resolved as Parse does (the last one
// wins), but without decoding the text into a value.
void IndentTextTo(std::ostream& out, const TextIndex& index);

// Compact form (request bodies, ledger lines, manifests written compactly):
// same escapes and numbers as Indent, no blanks.
std::string Compact(const Json& v);
std::string Compact(const OrderedJson& v);

// Compact form for values built in code, which may hold numbers that have
// no JSON spelling: NaN and infinities fail with
// "json: unsupported value: NaN" (or +Inf, -Inf) instead of becoming null.
Result<std::string> CompactChecked(const Json& v);
Result<std::string> CompactChecked(const OrderedJson& v);

// Number spelling shared by Indent and Compact.
std::string JsonNumberText(double d);

// A JSON string literal with the escapes above (quotes included).
std::string QuoteString(std::string_view s);

}  // namespace kelbar::jsonfmt
