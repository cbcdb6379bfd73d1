// One huge cell never makes a huge table: a column shows at most 512
// display columns of a cell, the rest cut with "…", while --json, --jq and
// files keep every byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::testing::long_cell {
namespace {

using Json = nlohmann::json;

const std::string kModules = "/api/v1/webconsole/study/mymodulelist";

Json Modules(const std::string& title) {
  Json list = Json::array({{{"id", "m1"}, {"moduleTitle", title}, {"moduleCode", "C1"}}});
  for (int i = 2; i <= 4; ++i) {
    list.push_back({{"id", "m" + std::to_string(i)}, {"moduleTitle", "肺癌"}, {"moduleCode", "C"}});
  }
  return list;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// A 5 MiB title: the table is a few lines of at most 512 + a few columns,
// the title cut with "…"; the JSON forms keep all of it.
TEST(LongCellTest, AHugeTitleMakesNoHugeTable) {
  const std::string title(5 * 1024 * 1024, 'x');
  LoggedIn env;
  env.server.On("GET", kModules, Envelope(Modules(title)));
  RunResult r = env.RunIn({"module", "list"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_LT(r.out.size(), 8u * 1024) << "the table took " << r.out.size() << " bytes";
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out.substr(0, 300);
  const std::string separator = "+----------+" + std::string(514, '-') + "+--------+";
  EXPECT_EQ(lines[0], "找到 4 个专病库:");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], separator);
  EXPECT_EQ(lines[3], "| moduleId | 专病库名称" + std::string(503, ' ') + "| 代码   |");
  EXPECT_EQ(lines[4], separator);
  EXPECT_EQ(lines[5], "| m1       | " + std::string(511, 'x') + "… | C1     |");
  EXPECT_EQ(lines[6], "| m2       | 肺癌" + std::string(509, ' ') + "| C      |");
  EXPECT_EQ(lines[9], separator);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"module", "list", "--json"},
        std::vector<std::string>{"module", "list", "--jq", ".[0].moduleTitle"}}) {
    SCOPED_TRACE(args.back());
    LoggedIn whole;
    whole.server.On("GET", kModules, Envelope(Modules(title)));
    RunResult j = whole.RunIn(args);
    EXPECT_EQ(j.status, 0) << j.err.substr(0, 200);
    EXPECT_NE(j.out.find(title), std::string::npos) << "the title was cut";
  }
}

// A cell exactly as wide as the bound stays whole.
TEST(LongCellTest, TheBoundItself) {
  const std::string fits(512, 'y');
  LoggedIn env;
  env.server.On("GET", kModules, Envelope(Modules(fits)));
  RunResult r = env.RunIn({"module", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("| m1       | " + fits + " | C1     |\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelbar::testing::long_cell
