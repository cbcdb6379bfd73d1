#include "json/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kelbar::jsonfmt {
namespace {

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

TEST(ValueTextTest, IntegersHeldByTheLibraryPrintAsDoubles) {
  EXPECT_EQ(ValueText(Json(1234567)), "1.234567e+06");
  EXPECT_EQ(ValueText(Json(42u)), "42");
  EXPECT_EQ(ValueText(Json(-7)), "-7");
}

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

TEST(MemberTextTest, MissingNullAndPresentMembers) {
  Json v = ParseOk(R"({"n":1234567,"s":"x","z":null})");
  EXPECT_EQ(MemberText(v, "n"), "1.234567e+06");
  EXPECT_EQ(MemberText(v, "s"), "x");
  EXPECT_EQ(MemberText(v, "z"), "<nil>");
  EXPECT_EQ(MemberText(v, "missing"), "<nil>");
  EXPECT_EQ(MemberText(Json("text"), "s"), "<nil>");
  EXPECT_EQ(MemberText(Json(), "s"), "<nil>");
}

TEST(JsonNumberTextTest, PlainBetweenOneMillionthAndTenToTheTwentyFirst) {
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
      {"\x7f", "\"\x7f\""},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // C1 controls, which some terminals obey as escapes; U+00A0 is text.
      {"a\u0080b\u009bc\u0085\u00a0", R"("a\u0080b\u009bc\u0085)" "\u00a0\""},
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
  EXPECT_EQ(Indent(ParseOk(R"([[]])")), "[\n  []\n]");
}

TEST(IndentTest, RecordsKeepTheirMemberOrder) {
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
  const char* text =
      R"({"a":1234567890123456789,"b":-9223372036854775807,"c":18446744073709551615,)"
      R"("d":9007199254740993,"e":9007199254740992,"f":1e21,"g":12.5})";
  Json v = ParseOk(text);
  EXPECT_EQ(Compact(v),
            R"({"a":1234567890123456789,"b":-9223372036854775807,"c":18446744073709551615,)"
            R"("d":9007199254740993,"e":9007199254740992,"f":1e+21,"g":12.5})");
  EXPECT_EQ(Indent(v["a"]), "1234567890123456789");
  EXPECT_EQ(ValueText(v["a"]), "1.2345678901234568e+18");
  auto o = ParseOrdered(R"({"id":1234567890123456789})");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(Compact(*o), R"({"id":1234567890123456789})");
}

TEST(CompactTest, SameEscapesAndNumbersWithoutBlanks) {
  Json v = ParseOk(R"({"b":[1, {"c": null}], "a": "<x>", "n": 1e-7, "m": 1e21, "e": {}, "l": []})");
  EXPECT_EQ(Compact(v),
            R"({"a":"\u003cx\u003e","b":[1,{"c":null}],"e":{},"l":[],"m":1e+21,"n":1e-7})");
  auto o = ParseOrdered(R"({"b": 1, "a": [2, 3.25]})");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(Compact(*o), R"({"b":1,"a":[2,3.25]})");
}

TEST(ParseTest, NumbersBecomeDoubles) {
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
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{} x", "1e400"}) {
    auto r = Parse(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_FALSE(r.error().message.empty()) << bad;
    EXPECT_EQ(r.error().message.find("[json.exception"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(ParseOrdered("{").has_value());
}

TEST(ParseTest, InvalidUtf8InStringsReadsAsReplacementCharacter) {
  Json v = ParseOk(
      "{\"name\": \"a\xff\xe4\xb8"
      "b\", \"ok\": \"患者\"}");
  EXPECT_EQ(v["name"], "a\ufffd\ufffd\ufffdb");
  EXPECT_EQ(v["ok"], "患者");
  EXPECT_FALSE(Parse("\xff").has_value());
}

TEST(ParseTest, NestingDepthIsLimited) {
  const std::string ok = std::string(10000, '[') + std::string(10000, ']');
  auto r = Parse(ok);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Compact(*r).size(), 20000u);
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  auto bad = Parse(deep);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "exceeded max depth");
  const std::string huge(1000000, '[');
  EXPECT_FALSE(Parse(huge).has_value());
  EXPECT_FALSE(ParseOrdered(huge).has_value());
}

TEST(ParseTest, LastDuplicateMemberWins) {
  EXPECT_EQ(Compact(ParseOk(R"({"a":1,"a":2})")), R"({"a":2})");
}

}  // namespace
}  // namespace kelbar::jsonfmt
