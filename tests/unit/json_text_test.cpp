/*
 * Checks how JSON text becomes values and how values become text again, by two routes that must
 * agree. Parse and ParseOrdered build a value tree, which ValueText, Compact and Indent write out
 * under differing rules for numbers and key order. TextIndex::Of keeps to the text itself: values
 * are addressed by byte position, IndentTextTo writes from the index and DecodeIndexed turns one
 * position into a value. The earlier tests hold the tree route to literal results, so the later
 * ones can use it as the reference when they run kTricky through both. The tests share no mutable
 * state and can run in any order.
 */
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "json/json_index.h"
#include "util/utf8.h"

namespace kelbar::jsonfmt {
namespace {

// A failed parse is recorded with EXPECT, which does not stop the test, and a null value is
// returned, so the caller's own comparison still runs and shows a second failure.
Json ParseOk(std::string_view text) {
  auto r = Parse(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : Json();
}

struct TextCase {
  const char* json;
  const char* want;
};

TEST(ValueTextTest, FormsOfDecodedValues) {
  // The number cases bracket the switch to exponent form: it applies from exponent 6 up and below
  // exponent -4. So 999999 stays plain and 1000000 becomes 1e+06, while 0.0001 stays plain and
  // 0.00001 becomes 1e-05. The exponent has at least two digits, and strings lose their quotes
  // even inside lists and maps. Keys sort by byte, which puts "B" before "a".
  const TextCase cases[] = {
      {R"("abc")", "abc"},
      {R"("中文 text")", "中文 text"},
      {"1234567", "1.234567e+06"},
      {"1000000", "1e+06"},
      {"1e6", "1e+06"},
      {"999999", "999999"},
      {"100000", "100000"},
      {"123456", "123456"},
      {"123456.5", "123456.5"},
      {"123456789.5", "1.234567895e+08"},
      {"0.00001", "1e-05"},
      {"0.000012", "1.2e-05"},
      {"0.0001", "0.0001"},
      {"0.1", "0.1"},
      {"1.5", "1.5"},
      {"-2.5", "-2.5"},
      {"-1234567", "-1.234567e+06"},
      {"0", "0"},
      {"3", "3"},
      {"1e21", "1e+21"},
      {"1e100", "1e+100"},
      {"5e-324", "5e-324"},
      {"12345678901234567890", "1.2345678901234567e+19"},
      {"true", "true"},
      {"false", "false"},
      {"null", "<nil>"},
      {R"([1,"a",null,true])", "[1 a <nil> true]"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"({"b":1,"a":"x","B":2})", "map[B:2 a:x b:1]"},
      {R"({"a":{"c":[1,2e6]},"b":[],"n":null})", "map[a:map[c:[1 2e+06]] b:[] n:<nil>]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueText(ParseOk(c.json)), c.want) << c.json;
  }
}

// These values are built directly, so the library holds them as signed or unsigned integers rather
// than the doubles Parse yields. The text must not depend on that: 1234567 prints in exponent form
// either way.
TEST(ValueTextTest, IntegersHeldByTheLibraryPrintAsDoubles) {
  EXPECT_EQ(ValueText(Json(1234567)), "1.234567e+06");
  EXPECT_EQ(ValueText(Json(42u)), "42");
  EXPECT_EQ(ValueText(Json(-7)), "-7");
}

// The container keeps insertion order, z before a, so the ascending result shows that ValueText
// sorts for itself instead of relying on the container.
TEST(ValueTextTest, OrderedObjectsPrintWithKeysAscending) {
  OrderedJson o = OrderedJson::object();
  o["z"] = 1;
  o["a"] = "x";
  EXPECT_EQ(ValueText(o), "map[a:x z:1]");
}

TEST(ValueTextTest, NonFiniteNumbers) {
  EXPECT_EQ(NumberText(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(NumberText(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(NumberText(-std::numeric_limits<double>::infinity()), "-Inf");
}

// Reply data that must be an object: null and objects pass, every other
// value fails with the one wording, and a syntax fault keeps its own text.
TEST(ParseObjectOrNullTest, OnlyObjectsAndNullPass) {
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  // The parsed 1 is a double and the expected 1 an integer; the library compares them by numeric
  // value, so they are equal.
  EXPECT_EQ(*ParseObjectOrNull(R"({"a":1})"), (Json{{"a", 1}}));
  EXPECT_TRUE(ParseObjectOrNull("null")->is_null());
  for (const char* text : {"[1]", "3", R"("x")", "true", "[]"}) {
    auto v = ParseObjectOrNull(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message, "解析返回数据失败: 不是 JSON 对象") << text;
  }
  auto broken = ParseObjectOrNull("{");
  ASSERT_FALSE(broken);
  // Compared with Parse's own message rather than a literal, so rewording a syntax fault in Parse
  // does not break this test.
  EXPECT_EQ(broken.error().message, Parse("{").error().message);
}

TEST(MemberTextTest, MissingNullAndPresentMembers) {
  // A null member, an absent member and a value that has no members at all give the same text, so
  // a caller cannot tell these apart from the result.
  Json v = ParseOk(R"({"n":1234567,"s":"x","z":null})");
  EXPECT_EQ(MemberText(v, "n"), "1.234567e+06");
  EXPECT_EQ(MemberText(v, "s"), "x");
  EXPECT_EQ(MemberText(v, "z"), "<nil>");
  EXPECT_EQ(MemberText(v, "missing"), "<nil>");
  EXPECT_EQ(MemberText(Json("text"), "s"), "<nil>");
  EXPECT_EQ(MemberText(Json(), "s"), "<nil>");
}

TEST(JsonNumberTextTest, PlainBetweenOneMillionthAndTenToTheTwentyFirst) {
  // Both edges are covered: 1e-6 is still plain and 1e-7 is not, 999999999999999900000 is plain
  // and 1e21 is not. Plain large numbers show the shortest digits that identify the double, padded
  // with zeros: 12345678901234567890 becomes 12345678901234567 followed by 000. Exponents are not
  // padded, so 1e-7 here is 1e-07 in no form of this writer.
  const struct {
    double d;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-3, "-3"},
      {0.1, "0.1"},
      {1234567, "1234567"},
      {123456789.5, "123456789.5"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {12345678901234567890.0, "12345678901234567000"},
      {18446744073709551616.0, "18446744073709552000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonNumberText(c.d), c.want) << c.want;
  }
  // JSON has no NaN, so this writer falls back to null, where NumberText prints the word.
  EXPECT_EQ(JsonNumberText(std::nan("")), "null");
}

TEST(QuoteStringTest, Escapes) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x08\x0c\x1f\0", 5), R"("\u0001\u0008\u000c\u001f\u0000")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"患者 é 😀", "\"患者 é 😀\""},
      // DEL as an escape: raw, the text sink would replace it.
      {"a\x7f"
       "b",
       R"("a\u007fb")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // C1 controls, which some terminals obey as escapes; U+00A0 is text.
      {"a\u0080b\u009bc\u0085\u00a0", R"("a\u0080b\u009bc\u0085)"
                                      "\u00a0\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xe4\xb8", R"("cut\ufffd\ufffd")"},
      {"\xe4\xb8"
       "a",
       R"("\ufffd\ufffda")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"/", R"("/")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteString(c.in), c.want) << c.want;
  }
}

TEST(IndentTest, NestedSortedWithEscapesAndNumbers) {
  // Members are given out of order and must come out sorted at both levels. The numbers follow
  // JsonNumberText, so 1234567 stays plain here although ValueText would write 1.234567e+06.
  Json v = ParseOk(R"({
    "name": "<患者&>",
    "big": 1e21, "tiny": 1e-7, "count": 1234567, "ratio": 0.5,
    "list": [1, "two", null, true, {}, []],
    "empty": {},
    "nested": {"b": {"c": [false]}, "a": null}
  })");
  EXPECT_EQ(Indent(v), R"({
  "big": 1e+21,
  "count": 1234567,
  "empty": {},
  "list": [
    1,
    "two",
    null,
    true,
    {},
    []
  ],
  "name": "\u003c患者\u0026\u003e",
  "nested": {
    "a": null,
    "b": {
      "c": [
        false
      ]
    }
  },
  "ratio": 0.5,
  "tiny": 1e-7
})");
}

TEST(IndentTest, ScalarsAndEmptyContainers) {
  EXPECT_EQ(Indent(Json::object()), "{}");
  EXPECT_EQ(Indent(Json::array()), "[]");
  EXPECT_EQ(Indent(Json()), "null");
  EXPECT_EQ(Indent(Json("a&b")), R"("a\u0026b")");
  EXPECT_EQ(Indent(Json(3)), "3");
  // A nested empty list stays on one line as an element, while the list holding it is broken over
  // three.
  EXPECT_EQ(Indent(ParseOk(R"([[]])")), "[\n  []\n]");
}

TEST(IndentTest, RecordsKeepTheirMemberOrder) {
  // Insertion order is the output order here, at the top and in the nested object, where z stays
  // before a. Sorting in Indent would break this, unlike in ValueText.
  OrderedJson o = OrderedJson::object();
  o["host"] = "http://h";
  o["apiKey"] = "";
  o["user"] = OrderedJson::object({{"z", 1}, {"a", 2}});
  EXPECT_EQ(Indent(o), R"({
  "host": "http://h",
  "apiKey": "",
  "user": {
    "z": 1,
    "a": 2
  }
})");
}

// Whole numbers beyond what a double holds (64-bit identifiers) keep their
// exact digits through parsing and writing; the value text keeps its rule.
TEST(ParseTest, LargeWholeNumbersKeepTheirDigits) {
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; read as a double it
  // would come back ending in 992. The c member is the largest unsigned 64-bit value. 1e21 is
  // written with an exponent and 12.5 with a fraction, so both go by the ordinary number rule.
  const char* text =
      R"({"a":1234567890123456789,"b":-9223372036854775807,"c":18446744073709551615,)"
      R"("d":9007199254740993,"e":9007199254740992,"f":1e21,"g":12.5})";
  Json v = ParseOk(text);
  EXPECT_EQ(Compact(v),
            R"({"a":1234567890123456789,"b":-9223372036854775807,"c":18446744073709551615,)"
            R"("d":9007199254740993,"e":9007199254740992,"f":1e+21,"g":12.5})");
  EXPECT_EQ(Indent(v["a"]), "1234567890123456789");
  // ValueText goes through a double even for an exact integer, so only 17 significant digits
  // remain.
  EXPECT_EQ(ValueText(v["a"]), "1.2345678901234568e+18");
  auto o = ParseOrdered(R"({"id":1234567890123456789})");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(Compact(*o), R"({"id":1234567890123456789})");
}

TEST(CompactTest, SameEscapesAndNumbersWithoutBlanks) {
  // Sorted keys show that the value's order is used, not the text's; the ordered parse below keeps
  // b before a.
  Json v = ParseOk(R"({"b":[1, {"c": null}], "a": "<x>", "n": 1e-7, "m": 1e21, "e": {}, "l": []})");
  EXPECT_EQ(Compact(v),
            R"({"a":"\u003cx\u003e","b":[1,{"c":null}],"e":{},"l":[],"m":1e+21,"n":1e-7})");
  auto o = ParseOrdered(R"({"b": 1, "a": [2, 3.25]})");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(Compact(*o), R"({"b":1,"a":[2,3.25]})");
}

TEST(ParseTest, NumbersBecomeDoubles) {
  // Whole numbers up to 2^53 are stored as doubles, since nothing is lost there; u is exactly that
  // bound. Code that tests for an integer type will therefore miss a plain 3, though get<int>
  // still converts it.
  Json v = ParseOk(R"({"i": 3, "u": 9007199254740992, "n": -4, "f": 1.5, "l": [7]})");
  EXPECT_TRUE(v["i"].is_number_float());
  EXPECT_TRUE(v["u"].is_number_float());
  EXPECT_TRUE(v["n"].is_number_float());
  EXPECT_TRUE(v["l"][0].is_number_float());
  EXPECT_EQ(v["i"].get<double>(), 3.0);
  EXPECT_EQ(v["i"].get<int>(), 3);
  auto o = ParseOrdered("[5]");
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE((*o)[0].is_number_float());
}

TEST(ParseTest, FaultsAreReportedWithoutLibraryPrefix) {
  // The inputs fail in different ways: no text, unclosed or malformed containers, a cut literal,
  // text after the value, and 1e400, which is well formed but too large for a double.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{} x", "1e400"}) {
    auto r = Parse(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_FALSE(r.error().message.empty()) << bad;
    EXPECT_EQ(r.error().message.find("[json.exception"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(ParseOrdered("{").has_value());
}

TEST(ParseTest, InvalidUtf8InStringsReadsAsReplacementCharacter) {
  // Three replacements are expected: one for ff and one for each byte of the cut sequence e4 b8.
  // The literal is split so that b is not taken into the hex escape.
  Json v = ParseOk(
      "{\"name\": \"a\xff\xe4\xb8"
      "b\", \"ok\": \"患者\"}");
  EXPECT_EQ(v["name"], "a\ufffd\ufffd\ufffdb");
  EXPECT_EQ(v["ok"], "患者");
  // Replacement helps inside a string; outside one, the replacement character is no JSON token and
  // the parse fails.
  EXPECT_FALSE(Parse("\xff").has_value());
}

TEST(ParseTest, NestingDepthIsLimited) {
  // The literal 10000 pins the limit itself: that many open lists pass and one more fails. Compact
  // writes one character per bracket, hence 20000.
  const std::string ok = std::string(10000, '[') + std::string(10000, ']');
  auto r = Parse(ok);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Compact(*r).size(), 20000u);
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  auto bad = Parse(deep);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "exceeded max depth");
  // A million open brackets must end in an ordinary error; a parser that recursed without a bound
  // could exhaust the stack here.
  const std::string huge(1000000, '[');
  EXPECT_FALSE(Parse(huge).has_value());
  EXPECT_FALSE(ParseOrdered(huge).has_value());
}

TEST(ParseTest, LastDuplicateMemberWins) {
  EXPECT_EQ(Compact(ParseOk(R"({"a":1,"a":2})")), R"({"a":2})");
}

// The indented form written from the text, and the index it is written with.

std::string IndentFromText(std::string_view text) {
  auto index = TextIndex::Of(text);
  // A refused text yields a marker that matches no indented form, so the comparison fails with a
  // readable result instead of dereferencing an empty index.
  if (!index) return "(refused)";
  std::ostringstream out;
  IndentTextTo(out, *index);
  return out.str();
}

// Texts whose reading is easy to get wrong: escapes, C1 controls, numbers at
// the edges of integers and doubles, empty and nested containers, duplicate
// names, blanks everywhere.
const char* const kTricky[] = {
    R"("plain")",
    R"("a\"b\\c\/d\b\f\n\r\t")",
    R"("<tag> & \u003c")",
    R"("\u0000\u001f\u007f")",
    "\"\xC2\x80\xC2\x9F\xC2\xA0\"",
    R"("\u0085\u2028\u2029")",
    R"("\ud83d\ude00 😀 中文")",
    R"("\u00e9" )",
    "0",
    "-0",
    "-0.0",
    "0.0",
    "1.50",
    "1e2",
    "1E-7",
    "123456789012345",
    "-123456789012345",
    "1234567890123456",
    "9007199254740992",
    "9007199254740993",
    "-9007199254740993",
    "9223372036854775807",
    "9223372036854775808",
    "18446744073709551615",
    "18446744073709551616",
    "-9223372036854775809",
    "100000000000000000000000",
    "1e-400",
    "1.7976931348623157e308",
    "0.000001",
    "0.0000001",
    "[]",
    "{}",
    " [ ] ",
    "{ }",
    "[[],{},[[]],{\"a\":{}}]",
    R"({"b":1,"a":2,"B":3,"":4,"a ":5})",
    R"({"k":1,"k":2,"j":[1,{"k":3,"k":{"x":1}}]})",
    R"({"\u0061":1,"a":2})",
    R"({"a":2,"\u0061":1})",
    R"({"é":1,"e":2,"\u00e9x":3})",
    "\t{\r\n\"a\" :\n[ 1 , 2 ,\"x\" ] , \"b\":null }\n",
    R"([true,false,null,"true"])",
    "\xEF\xBB\xBF{\"a\":1}",
    R"({"data":[{"id":"T1","title":"肺结节","n":3,"f":0.5},{"id":"T2","n":1234567}]})",
};

TEST(TextIndexTest, IndentedFromTheTextIsTheIndentedFormOfTheValue) {
  for (const char* text : kTricky) {
    auto value = Parse(text);
    ASSERT_TRUE(value.has_value()) << text;
    // Texts are compared, not values, so key order, escapes, number forms and the choice among
    // duplicate names must all match.
    EXPECT_EQ(IndentFromText(text), Indent(*value)) << text;
  }
}

TEST(TextIndexTest, DecodedFromTheIndexIsTheValueParseReads) {
  for (const char* text : kTricky) {
    auto value = Parse(text);
    auto index = TextIndex::Of(text);
    ASSERT_TRUE(value.has_value() && index.has_value()) << text;
    const Json decoded = DecodeIndexed(*index, index->Root());
    EXPECT_EQ(decoded, *value) << text;
    // Equality alone is too weak, as the library treats an integer and a double of equal value as
    // the same. It also converts the integer first, so 9007199254740993 would equal the double
    // 9007199254740992; the Compact comparison catches such lost digits.
    EXPECT_EQ(decoded.type(), value->type()) << text;
    EXPECT_EQ(Compact(decoded), Compact(*value)) << text;
  }
  // Whole numbers beyond 2^53 stay integers; the element of a list decodes
  // on its own.
  auto index = TextIndex::Of("[9007199254740993,-9007199254740993,{\"a\":[1.5]}]");
  // The second argument is the byte offset where a value starts. The bracket is at 0, the first
  // number fills 1 to 16, the second starts at 18 with its minus sign, and the object opens at 36.
  EXPECT_TRUE(DecodeIndexed(*index, 1).is_number_unsigned());
  EXPECT_TRUE(DecodeIndexed(*index, 18).is_number_integer());
  EXPECT_EQ(DecodeIndexed(*index, 36), Json::parse(R"({"a":[1.5]})"));
  // A NUL byte ends the text: what follows it is not read.
  const std::string withNul("{\"a\":1}\0trailing", 16);
  // The length 16 covers the 7 bytes of the object, the NUL and the 8 letters after it; without it
  // the string would stop at the NUL and the test would prove nothing.
  EXPECT_EQ(IndentFromText(withNul), "{\n  \"a\": 1\n}");
}

TEST(TextIndexTest, IndentedFormsWrittenOut) {
  // Written out by hand because the comparisons with Indent would miss a fault common to both
  // routes. They fix that the last duplicate wins, names are sorted, -0 loses its sign and 1.50
  // its trailing zero.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"k":1,"k":2,"a":[]})", "{\n  \"a\": [],\n  \"k\": 2\n}"},
      {"[-0,9007199254740993,1e21,0.0000001,1.50]",
       "[\n  0,\n  9007199254740993,\n  1e+21,\n  1e-7,\n  1.5\n]"},
      {R"(["<&>","\u0085x"])", "[\n  \"\\u003c\\u0026\\u003e\",\n  \"\\u0085x\"\n]"},
      {R"({"b":{"d":{},"c":[[]]}})",
       "{\n  \"b\": {\n    \"c\": [\n      []\n    ],\n    \"d\": {}\n  }\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(IndentFromText(c.text), c.want) << c.text;
}

TEST(TextIndexTest, RefusesWhatParseRefuses) {
  std::vector<std::string> refused = {
      "",
      "   ",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{1:2}",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "1e400",
      "-1e400",
      "tru",
      "nul",
      "True",
      "\"abc",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\ud800\\u0041\"",
      "\"\\udc00\"",
      "[1]]",
      "{\"a\":1}}",
      "[1] x",
      "\xEF\xBB{}",
      "[\"a\"\x01]",
  };
  // Ruled out by size, not by syntax: 401 digits exceed the largest double, about 1.8e308.
  // Underflow is treated differently, as 1e-400 is among the accepted texts in kTricky.
  refused.push_back("1" + std::string(400, '0'));  // a whole number beyond any double
  for (const std::string& text : refused) {
    // Each text is put to both readers, so loosening or tightening one of them alone fails here.
    EXPECT_FALSE(Parse(text).has_value()) << text;
    EXPECT_FALSE(TextIndex::Of(text).has_value()) << text;
  }
}

TEST(TextIndexTest, InvalidBytesAreReplacedFirst) {
  // Parse reads an invalid byte as U+FFFD; the index is built on the text
  // after that replacement.
  for (const char* text : {"\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "[\"a\xFF\"]"}) {
    // The index gets sanitized text while Parse gets the raw bytes, so a caller of TextIndex::Of
    // that wants Parse's result on invalid UTF-8 has to sanitize first.
    EXPECT_EQ(IndentFromText(utf8::Sanitize(text)), Indent(*Parse(text))) << text;
  }
}

TEST(TextIndexTest, DepthIsBoundedAsInParse) {
  const int limit = kMaxDepth;
  const std::string deepest = std::string(limit, '[') + std::string(limit, ']');
  // One more list around the deepest accepted text gives limit + 1 levels, so the two routes are
  // checked on both sides of the same bound.
  const std::string deeper = "[" + deepest + "]";
  EXPECT_TRUE(Parse(deepest).has_value());
  EXPECT_TRUE(TextIndex::Of(deepest).has_value());
  EXPECT_FALSE(Parse(deeper).has_value());
  EXPECT_FALSE(TextIndex::Of(deeper).has_value());
  // Mixes objects and lists well below the limit. The innermost {} sits inside 203 containers, so
  // at two blanks a level its line starts with 406.
  const std::string nested =
      R"({"a":[{"b":)" + std::string(200, '[') + "{}" + std::string(200, ']') + "}]}";
  EXPECT_EQ(IndentFromText(nested), Indent(*Parse(nested)));
}

TEST(TextIndexTest, CountsTheElementsOfTheOutermostValue) {
  // Direct elements are counted, not those of nested containers: the list [2,3] counts as one. An
  // object counts its members, and a scalar gives 0 just as an empty list does.
  EXPECT_EQ(TextIndex::Of("[1,[2,3],{\"a\":[4]}]")->RootCount(), 3u);
  EXPECT_EQ(TextIndex::Of(" [ ] ")->RootCount(), 0u);
  EXPECT_EQ(TextIndex::Of("{\"a\":1,\"b\":[1,2]}")->RootCount(), 2u);
  EXPECT_EQ(TextIndex::Of("\"x\"")->RootCount(), 0u);
  auto index = TextIndex::Of(" [ {\"a\":[]} ]");
  // The leading blank is skipped, so the root is at 1. EndOf takes the offset where a container
  // opens and gives the offset just past its closing bracket: the inner list opens at 8 and closes
  // at 9, giving 10; the object closes at 10, giving 11; the outer list closes at 12, giving 13.
  EXPECT_EQ(index->Root(), 1u);
  EXPECT_EQ(index->EndOf(1), 13u);
  EXPECT_EQ(index->EndOf(3), 11u);
  EXPECT_EQ(index->EndOf(8), 10u);
}

}  // namespace
}  // namespace kelbar::jsonfmt
