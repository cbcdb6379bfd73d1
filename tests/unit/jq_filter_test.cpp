// The jq filter: results as jq prints them with -r and -c (strings raw,
// other values compact), several results in order, jq's own compile and
// run-time messages.
#include "json/jq_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbar::jq {
namespace jq_filter_test {

// Keeps only the text of each output, in order. The isString mark and the run's error are dropped,
// so tests that depend on those look at the RunResult itself.
std::vector<std::string> Texts(const RunResult& r) {
  std::vector<std::string> out;
  for (const auto& o : r.outputs) out.push_back(o.text);
  return out;
}

TEST(JqFilterTest, ResultsAsJqPrintsThem) {
  struct Case {
    std::string program, input;
    std::vector<std::string> out;
  };
  // "empty" yields no result at all, while a missing key yields one result, null. The identity
  // filter keeps the key order of the input, but keys sorts its list. For the sum, 2 + 4 + 6 gives
  // 12.
  const std::vector<Case> cases = {
      {".", R"({"b":1,"a":[true,null,"x"]})", {R"({"b":1,"a":[true,null,"x"]})"}},
      {".name", R"({"name":"张三\n第二行"})", {"张三\n第二行"}},
      {".[]", R"([1, 2.5, "s", {"k": []}])", {"1", "2.5", "s", R"({"k":[]})"}},
      {"map(. * 2) | add", "[1,2,3]", {"12"}},
      {"empty", "1", {}},
      {".missing", "{}", {"null"}},
      {"keys", R"({"b":1,"a":2})", {R"(["a","b"])"}},
      {"\"\\(.a)-\\(.b)\"", R"({"a":1,"b":"x"})", {"1-x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto f = Filter::Compile(c.program);
    ASSERT_TRUE(f.has_value()) << f.error().message;
    RunResult r = (*f)->Run(c.input);
    // The streamed message is evaluated only when the check fails, which is when an error is
    // present to be read.
    EXPECT_FALSE(r.error.has_value()) << r.error->message;
    EXPECT_EQ(Texts(r), c.out);
  }
}

TEST(JqFilterTest, StringsAreMarkedSoThatCallersCanFilterThem) {
  auto f = Filter::Compile(".[]");
  ASSERT_TRUE(f.has_value());
  RunResult r = (*f)->Run(R"(["s", 1])");
  ASSERT_EQ(r.outputs.size(), 2u);
  // The text alone cannot tell the string "1" from the number 1, because strings are output
  // without quotes; the mark can.
  EXPECT_TRUE(r.outputs[0].isString);
  EXPECT_FALSE(r.outputs[1].isString);
}

TEST(JqFilterTest, AFilterRunsAgainOnAnotherInput) {
  auto f = Filter::Compile(".a");
  ASSERT_TRUE(f.has_value());
  // One compiled filter serves both inputs, and nothing of the first run may show up in the
  // second.
  EXPECT_EQ(Texts((*f)->Run(R"({"a":1})")), std::vector<std::string>{"1"});
  EXPECT_EQ(Texts((*f)->Run(R"({"a":"two"})")), std::vector<std::string>{"two"});
}

TEST(JqFilterTest, CompileErrorsAreJqsOwnOnOneLine) {
  auto bad = Filter::Compile(".a | ");
  ASSERT_FALSE(bad.has_value());
  // The blank at the end of the program is gone from the end of the message.
  EXPECT_EQ(bad.error().message,
            "jq: error: syntax error, unexpected $end (Unix shell quoting issues?) at "
            "<top-level>, line 1: .a |");
  auto unknown = Filter::Compile("frobnicate");
  ASSERT_FALSE(unknown.has_value());
  // The /0 is the number of arguments, since jq tells functions apart by name and argument count.
  EXPECT_EQ(unknown.error().message,
            "jq: error: frobnicate/0 is not defined at <top-level>, line 1: frobnicate");
}

TEST(JqFilterTest, RunTimeErrorsComeAfterTheResultsBefore) {
  auto f = Filter::Compile(".[] | .x");
  ASSERT_TRUE(f.has_value());
  // The number 5 has no field x, so the run stops at the second element. The first result is kept,
  // and the third element is never reached.
  RunResult r = (*f)->Run(R"([{"x":1}, 5, {"x":2}])");
  EXPECT_EQ(Texts(r), std::vector<std::string>{"1"});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "jq: error: Cannot index number with string \"x\"");

  // A string raised by the program itself appears as it is after the prefix, without quotes.
  auto e = Filter::Compile("error(\"own\")");
  ASSERT_TRUE(e.has_value());
  RunResult own = (*e)->Run("null");
  ASSERT_TRUE(own.error.has_value());
  EXPECT_EQ(own.error->message, "jq: error: own");
}

TEST(JqFilterTest, InputThatIsNotJsonIsAnError) {
  auto f = Filter::Compile(".");
  ASSERT_TRUE(f.has_value());
  // The input is parsed when the filter runs, not when it is compiled, so the error arrives in the
  // RunResult. Only the prefix is checked, not the parser's wording.
  RunResult r = (*f)->Run("{not json");
  EXPECT_TRUE(r.outputs.empty());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->message.starts_with("jq: error: ")) << r.error->message;
}

// The library is loaded when a filter is first compiled; a library that is
// missing, or is not jq's, is a failure that says so, not a crash.
TEST(JqFilterTest, LoadingTheLibraryFailsWithItsCause) {
  EXPECT_TRUE(CanLoad(kLibrary).has_value());

  // A name that no library should have. The rest of the message is the loader's own explanation
  // and is not compared.
  auto missing = CanLoad("libkelbar-no-such-library.so.1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message.starts_with(
      "jq: error: cannot load libkelbar-no-such-library.so.1: "))
      << missing.error().message;

  // zlib loads without trouble but does not export jq's functions, so the failure comes from the
  // symbol lookup. This needs libz.so.1 on the machine running the test.
  auto foreign = CanLoad("libz.so.1");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message, "jq: error: libz.so.1 has no function jq_init");
}

}  // namespace jq_filter_test
}  // namespace kelbar::jq
