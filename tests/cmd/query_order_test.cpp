// Query strings go out in the order their operation fixes: as built where
// an operation names its order, keys ascending everywhere else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/in_process.h"
#include "support/logged_in.h"
#include "util/clock.h"

namespace kelbar::testing {
namespace {

TEST(QueryOrderTest, EachQueryGoesOutInItsOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string method, path, rawQuery;
  };
  const std::string search = "/api/v1/webconsole/search";
  const std::vector<Case> cases = {
      {{"module", "query", "肺 癌"},
       "GET",
       "/api/v1/webconsole/pub/module/query",
       "moduleTitle=%E8%82%BA+%E7%99%8C&current=1&size=10"},
      {{"bigquery", "search", "M1", "age", "-n", "N1", "-l", "5"},
       "GET",
       search + "/node/search/M1",
       "q=age&nodeId=N1&limit=5"},
      {{"bigquery", "query", "M1", "-q", "Q1", "-c", "2", "-s", "5"},
       "POST",
       search + "/query/custom/M1",
       "current=2&size=5&queueId=Q1"},
      // No order of its own: keys ascending.
      {{"examine", "last", "M1", "P1", "-t", "LAB"},
       "GET",
       "/api/v1/webconsole/examination/last_examines/M1/P1",
       "examineType=LAB"},
      {{"infer", "watch", "-m", "M1", "--model", "seg", "--asset-type", "dicom"},
       "GET",
       "/api/v1/webconsole/aimodel/infer/image/tasks/M1",
       "assetType=dicom&modelCode=seg&page=1&pageSize=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    LoggedIn env;
    env.server.On(c.method, c.path,
                  Envelope(nlohmann::json{{"records", nlohmann::json::array()}, {"total", 0}}));
    env.server.AllowUnmatched();
    FakeClock clock;  // a watch polls twice and times out, without waiting
    std::vector<std::string> args = c.args;
    if (args[0] == "infer") args.insert(args.end(), {"--timeout", "0"});
    RunInProcess(env.home, args, {}, &clock);
    auto reqs = env.server.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].rawQuery, c.rawQuery);
  }
}

}  // namespace
}  // namespace kelbar::testing
