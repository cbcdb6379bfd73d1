// The jq filter: results as jq prints them with -r and -c (strings raw,
// other values compact), several results in order and each as it comes,
// jq's own compile and run-time messages, halt and halt_error as jq does
// them, modules off, lists read one element at a time where that gives the
// same results, and texts jq cannot read reported without their copy.
#include "json/jq_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_kelbar.h"

namespace kelbar::jq {
namespace jq_filter_test {

struct Ran {
  std::vector<std::string> out;
  std::vector<bool> strings;
  RunEnd end;
};

Ran RunOn(Filter& f, std::string_view input) {
  Ran r;
  r.end = f.Run(input, [&](const Output& o) {
    r.out.emplace_back(o.text);
    r.strings.push_back(o.isString);
    return true;
  });
  return r;
}

Ran RunProgram(const std::string& program, std::string_view input) {
  auto f = Filter::Compile(program);
  EXPECT_TRUE(f.has_value()) << program << ": " << f.error().message;
  if (!f) return {};
  return RunOn(**f, input);
}

TEST(JqFilterTest, ResultsAsJqPrintsThem) {
  struct Case {
    std::string program, input;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {".", R"({"b":1,"a":[true,null,"x"]})", {R"({"b":1,"a":[true,null,"x"]})"}},
      {".name", R"({"name":"张三\n第二行"})", {"张三\n第二行"}},
      {".[]", R"([1, 2.5, "s", {"k": []}])", {"1", "2.5", "s", R"({"k":[]})"}},
      {"map(. * 2) | add", "[1,2,3]", {"12"}},
      {"empty", "1", {}},
      {".missing", "{}", {"null"}},
      {"keys", R"({"b":1,"a":2})", {R"(["a","b"])"}},
      {"\"\\(.a)-\\(.b)\"", R"({"a":1,"b":"x"})", {"1-x"}},
      // DEL and the C1 controls as \u escapes, so that a reader of the JSON
      // gets the very strings back (raw strings are text, as they are).
      {".", R"(["a\u007fb","c\u0085d","e\u009bf"])", {R"(["a\u007fb","c\u0085d","e\u009bf"])"}},
      {".[1]", R"(["a","c\u0085d"])", {"c\u0085d"}},
      {"{(.[0]): 1}", R"(["k\u0080"])", {R"({"k\u0080":1})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Ran r = RunProgram(c.program, c.input);
    EXPECT_FALSE(r.end.error.has_value()) << r.end.error->message;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(JqFilterTest, StringsAreMarkedSoThatCallersCanFilterThem) {
  Ran r = RunProgram(".[]", R"(["s", 1])");
  EXPECT_EQ(r.strings, (std::vector<bool>{true, false}));
}

TEST(JqFilterTest, AFilterRunsAgainOnAnotherInput) {
  auto f = Filter::Compile(".a");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(RunOn(**f, R"({"a":1})").out, std::vector<std::string>{"1"});
  EXPECT_EQ(RunOn(**f, R"({"a":"two"})").out, std::vector<std::string>{"two"});
}

// Each result is handed on as it is produced, and a reader that has gone
// stops the run: an endless program ends at once, holding nothing.
TEST(JqFilterTest, ResultsComeOneAtATimeAndTheReaderCanStopThem) {
  for (const char* program : {"range(1e9)", "repeat(1)", ".[] | range(1e9)"}) {
    SCOPED_TRACE(program);
    auto f = Filter::Compile(program);
    ASSERT_TRUE(f.has_value());
    std::vector<std::string> seen;
    RunEnd end = (*f)->Run("[1]", [&](const Output& o) {
      seen.emplace_back(o.text);
      return seen.size() < 3;
    });
    EXPECT_FALSE(end.error.has_value());
    EXPECT_FALSE(end.halt.has_value());
    EXPECT_EQ(seen.size(), 3u);
  }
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

// Modules are off: no import or include compiles, whatever search path the
// program names (the library would read any .jq or .json file it names),
// and none kills the run. Names that only look like the keywords are fine.
TEST(JqFilterTest, ModulesAreCompileErrors) {
  testing::TempHome dir;
  dir.WriteFile("a.jq", "def f: \"LOADED\";");
  dir.WriteFile("d.json", "{\"k\":\"DATA\"}");
  const std::string off = "jq: error: import and include are not available: modules are off";
  for (const std::string& program : {
           std::string("import \"a\" as a; ."),
           std::string("include \"x\"; ."),
           std::string("import \"a\" as $a; ."),
           "import \"a\" as a {search: \"" + dir.Dir() + "\"}; a::f",
           "include \"a\" {search: \"" + dir.Dir() + "\"}; f",
           "import \"d\" as $d {search: \"" + dir.Dir() + "\"}; $d",
           std::string("  # a comment\n import \"a\" as a; ."),
           std::string("module {a: \"x;y\", b: [\"\\(1;2)\"]}; # ;\nimport \"a\" as a; ."),
       }) {
    SCOPED_TRACE(program);
    auto f = Filter::Compile(program);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().message, off);
  }
  const std::vector<std::pair<std::string, std::string>> fine = {
      {"{import: 1} | .import", "1"},
      {"def importer: 2; importer", "2"},
      {"\"include\"", "include"},
      {"module {a: 1}; 3", "3"},
  };
  for (const auto& [program, out] : fine) {
    SCOPED_TRACE(program);
    EXPECT_EQ(RunProgram(program, "null").out, std::vector<std::string>{out});
  }
}

TEST(JqFilterTest, UsesModulesReadsOnlyTheHeader) {
  EXPECT_TRUE(UsesModules("import \"a\" as a; ."));
  EXPECT_TRUE(UsesModules("\n\tinclude \"a\"; ."));
  EXPECT_FALSE(UsesModules(". | import"));
  EXPECT_FALSE(UsesModules("importx"));
  EXPECT_FALSE(UsesModules("import::f"));
  EXPECT_FALSE(UsesModules("\"import \\\"a\\\" as a;\""));
  EXPECT_FALSE(UsesModules("# import \"a\" as a;\n."));
}

// halt and halt_error as jq's own program ends: halt_error writes a string
// as it is and any other value as JSON and a line feed, null nothing; the
// status is its argument (5 without one, 0 for halt).
TEST(JqFilterTest, HaltEndsTheRunWithJqsStatusAndMessage) {
  struct Case {
    std::string program;
    std::vector<std::string> out;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"halt_error", {}, 5, "in"},
      {"\"bye\" | halt_error(1)", {}, 1, "bye"},
      {"\"line\\n\" | halt_error(2)", {}, 2, "line\n"},
      {"{a: 1} | halt_error(3)", {}, 3, "{\"a\":1}\n"},
      {"null | halt_error", {}, 5, ""},
      {"1, halt, 2", {"1"}, 0, ""},
      {"halt_error(300)", {}, 44, "in"},
      {".[] | if . == 2 then \"two\" | halt_error(4) else . end", {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string input = c.program.starts_with(".[]") ? "[1,2,3]" : "\"in\"";
    Ran r = RunProgram(c.program, input);
    EXPECT_FALSE(r.end.error.has_value());
    ASSERT_TRUE(r.end.halt.has_value());
    if (c.program.starts_with(".[]")) {
      EXPECT_EQ(r.out, std::vector<std::string>{"1"});
      EXPECT_EQ(r.end.halt->status, 4);
      EXPECT_EQ(r.end.halt->message, "two");
      continue;
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.end.halt->status, c.status);
    EXPECT_EQ(r.end.halt->message, c.message);
  }
}

TEST(JqFilterTest, RunTimeErrorsComeAfterTheResultsBefore) {
  Ran r = RunProgram(".[] | .x", R"([{"x":1}, 5, {"x":2}])");
  EXPECT_EQ(r.out, std::vector<std::string>{"1"});
  ASSERT_TRUE(r.end.error.has_value());
  EXPECT_EQ(r.end.error->message, "jq: error: Cannot index number with string \"x\"");

  Ran own = RunProgram("error(\"own\")", "null");
  ASSERT_TRUE(own.end.error.has_value());
  EXPECT_EQ(own.end.error->message, "jq: error: own");

  // A message as long as the input is cut.
  Ran big = RunProgram("error(.)", "\"" + std::string(100000, 'x') + "\"");
  ASSERT_TRUE(big.end.error.has_value());
  EXPECT_EQ(big.end.error->message, "jq: error: " + std::string(kMessageLimit - 11, 'x') + "…");
}

// A text jq cannot read is an error naming the fault, never a copy of the
// text (jq's parser quotes the whole of it).
TEST(JqFilterTest, InputThatJqCannotReadIsABoundedError) {
  const std::string deep = std::string(300, '[') + std::string(20000, ' ') + std::string(300, ']');
  const std::string garbage = "{not json" + std::string(100000, 'z');
  struct Case {
    std::string program, input, message;
  };
  const std::vector<Case> cases = {
      {".", deep, "jq: error: Exceeds depth limit for parsing at line 1, column 257"},
      {".[]", deep, "jq: error: Exceeds depth limit for parsing at line 1, column 257"},
      {".", garbage, "jq: error: Invalid numeric literal at line 1, column 5"},
      {".[] | .a", "[{\"a\":1}, nope]", "jq: error: Invalid literal at line 1, column 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " on " + c.input.substr(0, 20));
    Ran r = RunProgram(c.program, c.input);
    EXPECT_TRUE(r.out.empty());
    ASSERT_TRUE(r.end.error.has_value());
    EXPECT_EQ(r.end.error->message, c.message);
  }
}

TEST(JqFilterTest, PerElementProgramsAreTheBracketsAndAPipeOnly) {
  using Path = std::vector<std::string>;
  const std::vector<std::pair<std::string, std::optional<PerElement>>> cases = {
      {".[]", PerElement{{}, ".  "}},
      {".[].title", PerElement{{}, "   .title"}},
      {" .[].a.b_2 | select(. > 1)", PerElement{{}, "    .a.b_2 | select(. > 1)"}},
      {".[] | .a, .b", PerElement{{}, ".   | .a, .b"}},
      {".[]\n| $__loc__", PerElement{{}, ".  \n| $__loc__"}},
      {".data[].title", PerElement{Path{"data"}, "       .title"}},
      {".data.records[] | .id", PerElement{Path{"data", "records"}, ".               | .id"}},
      {".[].a, 1", std::nullopt},
      {".[] as $x | $x", std::nullopt},
      {".[].a as $x | .", std::nullopt},
      {".[] // 1", std::nullopt},
      {".[]?", std::nullopt},
      {".[].a?", std::nullopt},
      {".[] |= 1", std::nullopt},
      {".[] + 1", std::nullopt},
      {".[] # all\n| .a", std::nullopt},
      {".[0]", std::nullopt},
      {"map(.a)", std::nullopt},
      {".[][]", std::nullopt},
      {".data", std::nullopt},
      {".data [] | .a", std::nullopt},
      {".a[0][]", std::nullopt},
  };
  for (const auto& [program, each] : cases) {
    SCOPED_TRACE(program);
    auto got = PerElementProgram(program);
    ASSERT_EQ(got.has_value(), each.has_value());
    if (got) {
      EXPECT_EQ(got->path, each->path);
      EXPECT_EQ(got->program, each->program);
    }
  }
}

// Read one element at a time, a list gives what jq gives on the whole of
// it: results in order, the error where jq meets it, a halt that ends all,
// the whole program's input for everything that is not a list.
TEST(JqFilterTest, AListReadElementByElementGivesWhatTheWholeListGives) {
  struct Case {
    std::string program, input;
    std::vector<std::string> out;
    std::string error = {};
  };
  const std::vector<Case> cases = {
      {".[].title", R"([{"title":"a"},{"title":"b"},{}])", {"a", "b", "null"}},
      {".[] | .a, .b", R"([{"a":1,"b":2},{"a":3}])", {"1", "2", "3", "null"}},
      {".[] | select(. > 1)", "[1, 2, 3]", {"2", "3"}},
      {".[]", "[]", {}},
      {".[] | .x",
       R"([{"x":1}, 5, {"x":2}])",
       {"1"},
       "jq: error: Cannot index number with string \"x\""},
      {".[].a", R"({"p":{"a":1},"q":{"a":2}})", {"1", "2"}},
      {".[] | $__loc__.line", "[1]", {"1"}},
      {".[]", R"([{"b":1,"a":1,"b":2}])", {R"({"b":2,"a":1})"}},
      {".[]", "[\"\xff\"]", {"\xEF\xBF\xBD"}},
      {".[] | length", "[" + std::string(255, '[') + std::string(255, ']') + "]", {"1"}},
      // Members that lead to the list, as jq reads them: the last of equal
      // names, escapes resolved, and whatever is not an object or a list
      // left to the whole program.
      {".data[].id", R"({"code":0,"data":[{"id":1},{"id":2}]})", {"1", "2"}},
      {".data.records[] | .id", R"({"data":{"records":[{"id":"x"}],"total":1}})", {"x"}},
      {".data[]", R"({"data":[1],"data":[2]})", {"2"}},
      {".data[]", R"({"d\u0061ta":[3]})", {"3"}},
      {".data[]", R"({"data":{"a":4}})", {"4"}},
      {".data[]", R"({"code":0})", {}, "jq: error: Cannot iterate over null (null)"},
      {".a.b[]", R"({"a":5})", {}, "jq: error: Cannot index number with string \"b\""},
      {".a[]", "[1]", {}, "jq: error: Cannot index array with string \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " on " + c.input.substr(0, 30));
    Ran r = RunProgram(c.program, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.end.error ? r.end.error->message : "", c.error);
  }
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
