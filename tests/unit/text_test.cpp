// The small text helpers: which characters each one treats as case, blank or
// separator, and that bytes outside its set are left alone.
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbar::text {
namespace {

TEST(TextTest, EqualsIgnoreCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Type", "content-type", true},
      {"COOKIE", "Cookie", true},
      {"", "", true},
      {"Cookie", "Cookies", false},
      {"%2E", "%2e", true},
      {"user", std::string("user\0", 5), false},  // a NUL is a character, not an end
      {"\xc3\x89", "\xc3\xa9", false},            // É and é: ASCII case only
      {"[", "{", false},                          // 0x5B and 0x7B differ by the case bit only
  };
  for (const Case& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(TextTest, Lower) {
  struct Case {
    std::string in, ascii, unicode;
  };
  const Case cases[] = {
      {"AbC-Z_09", "abc-z_09", "abc-z_09"},
      {"ÉCOLE", "École", "école"},
      {"ΣΑΣ Ж", "ΣΑΣ Ж", "σασ ж"},
      {"影像 PACS", "影像 pacs", "影像 pacs"},
      {"A\xff\xc3Z", "a\xff\xc3z", "a\xff\xc3z"},  // invalid bytes stay
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.in), c.ascii) << c.in;
    EXPECT_EQ(UnicodeLower(c.in), c.unicode) << c.in;
  }
}

TEST(TextTest, Trim) {
  EXPECT_EQ(Trim(" \t\r\n\v\fa b\r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\u00a0x\u00a0"), "\u00a0x\u00a0");  // only ASCII white space
  EXPECT_EQ(Trim(" \ta \r", kBlanks), "a \r");
  EXPECT_EQ(TrimLeft("  \t- x  "), "- x  ");
  EXPECT_EQ(TrimLeft("\n x", kBlanks), "\n x");
  EXPECT_EQ(TrimLeft(" \t ", kBlanks), "");
}

TEST(TextTest, TrimUnicodeSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"  key \t\r", "key"},
      {"\v\fa b\n", "a b"},
      {"\u3000密钥\u3000", "密钥"},  // ideographic spaces
      {"\u00a0x\u2003\u205f", "x"},  // no-break, em and math spaces
      {"\u3001x", "\u3001x"},        // an ideographic comma is no space
      {"x\xe3\x80", "x\xe3\x80"},    // a cut sequence stays
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimUnicodeSpace(c.in), c.out) << c.in;
}

TEST(TextTest, SplitComma) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitComma("a,b"), (List{"a", "b"}));
  EXPECT_EQ(SplitComma(" a,,b "), (List{" a", "", "b "}));
  EXPECT_EQ(SplitComma(""), (List{""}));
  EXPECT_EQ(SplitComma(","), (List{"", ""}));
  EXPECT_EQ(SplitCommaList(" a, ,\tb ,", kBlanks), (List{"a", "b"}));
  EXPECT_EQ(SplitCommaList("a\r\n,b", kBlanks), (List{"a\r\n", "b"}));
  EXPECT_EQ(SplitCommaList("a\r\n,\vb", kAsciiSpace), (List{"a", "b"}));
  EXPECT_EQ(SplitCommaList("", kBlanks), List{});
}

}  // namespace
}  // namespace kelbar::text
