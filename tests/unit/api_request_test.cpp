// The pieces of `kelbar api` requests: typed fields, query and body forms,
// headers, targets and methods.
#include "cmd/api/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbar::cmd::api {
namespace api_request_test {

// A reader that fails for every path, to show how its error ends up in the field's message.
Result<std::string> NoFiles(const std::string& path) { return Fail("no file " + path); }

TEST(ApiRequestTest, TypedFieldValues) {
  struct Case {
    std::string arg;
    std::string json;  // the value as compact JSON
  };
  // Only complete JSON literals become typed: 0x10, 1e, nan, True and " 1" stay strings, and 2e3
  // becomes a floating-point number. The first "=" ends the key, so "s=a=b" has the value "a=b".
  // After "@" comes a path for the reader, possibly an empty one.
  const std::vector<Case> cases = {
      {"n=42", "42"},       {"n=-7", "-7"},         {"n=1.5", "1.5"},
      {"n=2e3", "2000.0"},  {"b=true", "true"},     {"b=false", "false"},
      {"z=null", "null"},   {"s=True", "\"True\""}, {"s=0x10", "\"0x10\""},
      {"s= 1", "\" 1\""},   {"s=1e", "\"1e\""},     {"s=", "\"\""},
      {"s=nan", "\"nan\""}, {"s=a=b", "\"a=b\""},   {"f=@note", "\"text of note\""},
      {"e=@", "\"\""},
  };
  auto read = [](const std::string& path) -> Result<std::string> {
    if (path == "note") return std::string("text of note");
    if (path.empty()) return std::string();
    return Fail("no file");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto f = TypedField(c.arg, read);
    ASSERT_TRUE(f.has_value()) << f.error().message;
    EXPECT_EQ(f->first, c.arg.substr(0, c.arg.find('=')));
    EXPECT_EQ(f->second.dump(), c.json);
  }
  auto missing = TypedField("f=@gone", NoFiles);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "读取文件 gone 失败: no file gone");
  // The same argument that is a number as a typed field stays a string as a text field.
  auto text = TextField("n=42");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->second.dump(), "\"42\"");
}

TEST(ApiRequestTest, FieldsAsQueryAndAsBody) {
  std::vector<Field> fields = {{"s", "x y"}, {"n", 3}, {"b", true}, {"z", nullptr}, {"s2", "2"}};
  EXPECT_EQ(FieldsQuery(fields),
            (client::Query{{"s", "x y"}, {"n", "3"}, {"b", "true"}, {"z", "null"}, {"s2", "2"}}));
  // The body keeps the order of the fields (sorted keys would start with b) and their types: 3 is
  // a number, "2" a string. In the query above both are plain text.
  EXPECT_EQ(FieldsBody(fields).dump(), R"({"s":"x y","n":3,"b":true,"z":null,"s2":"2"})");
  // A later value of the same key wins.
  EXPECT_EQ(FieldsBody({{"a", 1}, {"a", 2}}).dump(), R"({"a":2})");
  EXPECT_EQ(FieldsBody({}).dump(), "{}");
}

TEST(ApiRequestTest, HeadersAreParsedAndCredentialsRefused) {
  auto ok = ParseHeader("X-Name:   value: with colon ");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->first, "X-Name");
  // Blanks before the value are dropped, the one after it is kept.
  EXPECT_EQ(ok->second, "value: with colon ");
  auto empty = ParseHeader("X-Empty:");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->second, "");
  // Credential names are refused in any letter case, as are control characters, a missing colon,
  // and a blank or spaced name. The explicit length 8 keeps the NUL and the "b" after it in the
  // last string.
  for (const std::string& bad :
       std::vector<std::string>{"Authorization: x", "authorization:x", "Kb_Token: t", "COOKIE: c",
                                "Proxy-Authorization: p", "X-A: 1\n", "X\r: 1", "no-colon", " : v",
                                "X A: v", std::string("X-A: a\0b", 8)}) {
    EXPECT_FALSE(ParseHeader(bad).has_value()) << bad;
  }
}

TEST(ApiRequestTest, Targets) {
  // A target without a leading slash gets the /api/v1/webconsole/ prefix; rooted paths and full
  // URLs pass unchanged.
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"module/list", "/api/v1/webconsole/module/list"},
      {"/api/v1/webconsole/x?a=1", "/api/v1/webconsole/x?a=1"},
      {"/custom", "/custom"},
      {"http://h:1/p/q", "http://h:1/p/q"},
      {"https://h", "https://h"},
      {"/a/.b/..c/x?y=/../", "/a/.b/..c/x?y=/../"},  // only whole segments count
  };
  for (const auto& [in, out] : ok) {
    auto t = Target(in);
    ASSERT_TRUE(t.has_value()) << in;
    EXPECT_EQ(*t, out);
  }
  // Dot segments are refused in their percent-encoded forms too, in either letter case, and inside
  // a full URL.
  for (const char* bad : {"", "/a/..", "../x", "a/./b", "/%2e%2E/x", "/a/%2e", "http://h/a/../b"}) {
    EXPECT_FALSE(Target(bad).has_value()) << bad;
  }
}

TEST(ApiRequestTest, Methods) {
  // One options object is changed step by step, so each check depends on the fields set or cleared
  // before it.
  ApiOptions o;
  EXPECT_EQ(Method(o).value(), "GET");
  o.typed = {"a=1"};
  EXPECT_EQ(Method(o).value(), "POST");
  o.typed.clear();
  o.input = "-";
  EXPECT_EQ(Method(o).value(), "POST");
  // An explicit method beats the POST that the input alone would give, and is put in upper case.
  o.method = "delete";
  EXPECT_EQ(Method(o).value(), "DELETE");
  o.input.clear();
  o.method.clear();
  o.paginate = true;  // its fields are the query
  o.fields = {"a=1"};
  EXPECT_EQ(Method(o).value(), "GET");
  // A line break in the method would let the rest pass as a header line of the request.
  o.method = "GET\r\nX: 1";
  EXPECT_FALSE(Method(o).has_value());
}

}  // namespace api_request_test
}  // namespace kelbar::cmd::api
