// --all and --limit on the paged rows: the pages through the one paged walk
// and the records printed once as one list; a repeating page and a total
// that lies fail with the counts; --limit below and above a page; the hint
// that more records exist only on a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "support/stub_server.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

// The path holds the arguments of kLine in another order: 3 comes before the collection C1.
const char* kItems = "/api/v1/webconsole/gtdb/3/collections/C1/items";
const std::vector<std::string> kLine = {"gtdb", "item-list", "C1", "3"};

// page and pageSize are the same in every reply, even in one served as the third page, so the walk
// has to go by the records and the total, not by these echoes.
json Page(std::vector<std::string> ids, long long total) {
  json records = json::array();
  for (const auto& id : ids) records.push_back({{"id", id}});
  return {{"records", records}, {"total", total}, {"page", 1}, {"pageSize", 2}};
}

// The form in which a walk's result is printed: the records alone, without the total or page
// members around them.
json Ids(std::vector<std::string> ids) {
  json list = json::array();
  for (const auto& id : ids) list.push_back({{"id", id}});
  return list;
}

// Flags go after the positional arguments, on a copy of kLine.
std::vector<std::string> Line(std::vector<std::string> flags) {
  std::vector<std::string> args = kLine;
  args.insert(args.end(), flags.begin(), flags.end());
  return args;
}

// The page and pageSize of every request sent, in order.
std::vector<std::string> PagesAsked(const StubServer& server) {
  std::vector<std::string> asked;
  // at() throws if a request lacks either parameter, so a page asked for without them cannot pass
  // unnoticed.
  for (const auto& r : server.Requests()) {
    asked.push_back(r.query.at("page") + "/" + r.query.at("pageSize"));
  }
  return asked;
}

TEST(PagedListTest, WalksThePagesAndPrintsOneList) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    // The replies, served one per request in this order.
    std::vector<json> pages;
    // Each request as page/pageSize. Comparing the whole list also catches a request too many.
    std::vector<std::string> asked;
    json out;
  };
  // A limit under the page size becomes the page size (1/3). A limit of 3 over pages of 2 keeps
  // the size at 2, reads four records and cuts the list to three. Starting at page 2 with total 4,
  // the walk stops after one request, since the skipped first page counts towards the total. A
  // bare array has no total and ends the walk at once; its 1/20 shows the default page size.
  const std::vector<Case> cases = {
      {"three pages",
       {"--all", "--page-size", "2"},
       {Page({"a", "b"}, 5), Page({"c", "d"}, 5), Page({"e"}, 5)},
       {"1/2", "2/2", "3/2"},
       Ids({"a", "b", "c", "d", "e"})},
      {"limit below a page: the page shrinks",
       {"--limit", "3"},
       {Page({"a", "b", "c"}, 9)},
       {"1/3"},
       Ids({"a", "b", "c"})},
      {"limit above a page: pages until enough",
       {"--limit", "3", "--page-size", "2"},
       {Page({"a", "b"}, 9), Page({"c", "d"}, 9)},
       {"1/2", "2/2"},
       Ids({"a", "b", "c"})},
      {"limit with all: the limit holds",
       {"--all", "--limit", "1"},
       {Page({"a"}, 9)},
       {"1/1"},
       Ids({"a"})},
      {"limit beyond the listing",
       {"--limit", "50", "--page-size", "2"},
       {Page({"a", "b"}, 3), Page({"c"}, 3)},
       {"1/2", "2/2"},
       Ids({"a", "b", "c"})},
      {"a bare list is the whole listing", {"--all"}, {Ids({"x", "y"})}, {"1/20"}, Ids({"x", "y"})},
      {"from the page asked for",
       {"--all", "--page", "2", "--page-size", "2"},
       {Page({"c", "d"}, 4)},
       {"2/2"},
       Ids({"c", "d"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so the requests recorded belong to this case alone.
    LoggedIn env;
    std::vector<StubReply> replies;
    for (const auto& p : c.pages) replies.push_back(Envelope(p));
    env.server.OnSequence("GET", kItems, replies);
    auto r = RunInProcess(env.home, Line(c.flags));
    EXPECT_EQ(r.status, 0) << r.err;
    // With exceptions off, output that is not JSON parses to a discarded value and fails the
    // comparison instead of throwing.
    EXPECT_EQ(json::parse(r.out, nullptr, false), c.out) << r.out;
    EXPECT_EQ(PagesAsked(env.server), c.asked);
  }
}

TEST(PagedListTest, ListsThatNeverEndOrLieFailWithTheCounts) {
  struct Case {
    const char* name;
    std::vector<json> pages;
    std::string err;
  };
  // The counts in the messages cover only the good pages: the repeated or empty second page is not
  // included, so both say 1 page and 2 records. A reply without a records list fails on its own,
  // before there is anything to count.
  const std::vector<Case> cases = {
      {"a page seen before",
       {Page({"a", "b"}, 6), Page({"a", "b"}, 6)},
       "错误: 分页失败: 第 2 页与第 1 页相同 (已读 1 页 2 条，共 6 条)\n"},
      {"a total that lies",
       {Page({"a", "b"}, 10), Page({}, 10)},
       "错误: 分页失败: 在第 2 页提前结束 (已读 1 页 2 条，共 10 条)\n"},
      {"data that is no page",
       {json("text")},
       "错误: 分页失败: 第 1 页的 data 中没有 records 列表\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    std::vector<StubReply> replies;
    for (const auto& p : c.pages) replies.push_back(Envelope(p));
    env.server.OnSequence("GET", kItems, replies);
    auto r = RunInProcess(env.home, Line({"--all", "--page-size", "2"}));
    EXPECT_EQ(r.status, 1);
    // Nothing is printed until the walk has succeeded, so a failure halfway leaves no partial list
    // on standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(PagedListTest, AFailedPageEndsTheRunWithItsError) {
  LoggedIn env;
  // The first page is good and promises more, so the error comes in the middle of the walk; its
  // message is passed on without the paging prefix.
  env.server.OnSequence("GET", kItems,
                        {Envelope(Page({"a", "b"}, 4)), EnvelopeError(500, 500, "boom")});
  auto r = RunInProcess(env.home, Line({"--all", "--page-size", "2"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "错误: boom\n");
}

// The pages of a form-paged row go in the body, the other members kept.
TEST(PagedListTest, PagesInTheBody) {
  LoggedIn env;
  env.server.OnSequence("POST", "/api/v1/webconsole/dataset/list",
                        {Envelope(Page({"a", "b"}, 3)), Envelope(Page({"c"}, 3))});
  auto r =
      RunInProcess(env.home, {"imaging", "dataset-list", "-m", "3", "--all", "--page-size", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out, nullptr, false), Ids({"a", "b", "c"}));
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Only current differs between the two bodies. moduleId stays the string given on the command
  // line, while the paging members are numbers.
  EXPECT_EQ(reqs[0].body, R"({"current":1,"moduleId":"3","size":2})");
  EXPECT_EQ(reqs[1].body, R"({"current":2,"moduleId":"3","size":2})");
}

// --jq reads the one list.
TEST(PagedListTest, JqReadsTheWholeList) {
  LoggedIn env;
  env.server.OnSequence("GET", kItems, {Envelope(Page({"a", "b"}, 3)), Envelope(Page({"c"}, 3))});
  auto r =
      RunInProcess(env.home, Line({"--all", "--page-size", "2", "--jq", "map(.id) | join(\",\")"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // One joined line shows that the filter ran once over the merged list; run on each page it would
  // give "a,b" and "c" on separate lines.
  EXPECT_EQ(r.out, "a,b,c\n");
}

TEST(PagedListTest, HintOnlyOnATerminalWhenMoreExist) {
  const std::string hint = "提示: 显示 2 / 137 条，用 --all 获取全部\n";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool terminal;
    json page;
    std::string hint;  // the end of stderr, or "" for no hint
  };
  // The hint needs three things: a terminal on standard error, a total in the reply, and fewer
  // records shown than that total. 2 of 137 gives it, 2 of 2 does not, and neither does a reply
  // without a total. Stopping at --limit counts as showing fewer.
  const std::vector<Case> cases = {
      {"one page of more, on a terminal", {}, true, Page({"a", "b"}, 137), hint},
      {"to a pipe", {}, false, Page({"a", "b"}, 137), ""},
      {"all there is", {}, true, Page({"a", "b"}, 2), ""},
      {"no total", {}, true, json{{"records", Ids({"a"})}}, ""},
      {"limit short of the total", {"--limit", "2"}, true, Page({"a", "b"}, 137), hint},
      {"limit to a pipe", {"--limit", "2"}, false, Page({"a", "b"}, 137), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("GET", kItems, Envelope(c.page));
    RunOptions opts;
    opts.errTerminal = c.terminal;
    auto r = RunInProcess(env.home, Line(c.flags), opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // The first "提示:" must sit exactly one hint's length from the end, so the hint appears once
    // and as the last line; with no hint expected, find must give npos.
    EXPECT_EQ(r.err.find("提示:"),
              c.hint.empty() ? std::string::npos : r.err.size() - c.hint.size())
        << r.err;
    if (!c.hint.empty()) {
      EXPECT_TRUE(r.err.ends_with(c.hint)) << r.err;
    }
    // The hint goes to standard error, so standard output must still parse as JSON with or without
    // it.
    EXPECT_EQ(json::parse(r.out, nullptr, false).is_discarded(), false);
  }
}

TEST(PagedListTest, RefusedBeforeAnyRequest) {
  ExpectRefusals({
      {Line({"--limit", "-1"}), "错误: --limit 不能为负数\n"},
  });
}

}  // namespace
}  // namespace kelbar::testing

namespace kelbar::testing {
namespace {

const char* kPatients = "/api/v1/webconsole/search/query/patient/M1";

// Name and record number are derived from the id, so each CSV row can be told by its number. The
// reply holds no page or size.
json Patients(std::vector<std::string> ids, long long total) {
  json records = json::array();
  for (const auto& id : ids) {
    records.push_back({{"patientIndex", id}, {"patientsName", "N" + id}, {"patientsID", "R" + id}});
  }
  return {{"records", records}, {"total", total}};
}

// patient find pages by current/size in its query: the same walk and hint.
TEST(PagedListTest, PatientFindReadsEveryPage) {
  {
    LoggedIn env;
    // Two records answer a request for 20, yet the total of 3 makes the walk go on: a short page
    // alone does not end it.
    env.server.OnSequence("POST", kPatients,
                          {Envelope(Patients({"1", "2"}, 3)), Envelope(Patients({"3"}, 3))});
    auto r = RunInProcess(env.home, {"patient", "find", "M1", "-n", "x", "--all", "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The header comes once for both pages, and the lines end in CRLF.
    EXPECT_EQ(r.out, "patientIndex,姓名,病案号\r\n1,N1,R1\r\n2,N2,R2\r\n3,N3,R3\r\n");
    auto reqs = env.server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, (client::Query{{"current", "1"}, {"size", "20"}}));
    EXPECT_EQ(reqs[1].query, (client::Query{{"current", "2"}, {"size", "20"}}));
    // The search condition is sent again with the second page; without it that page would belong
    // to another search.
    EXPECT_EQ(reqs[1].body, R"({"patientsName":"x"})");
  }
  {
    LoggedIn env;
    env.server.On("POST", kPatients, Envelope(Patients({"1"}, 137)));
    auto r = RunInProcess(env.home, {"patient", "find", "M1", "-n", "x", "--limit", "1", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out, nullptr, false).size(), 1u) << r.out;
    // The limit of 1 shrinks the page as it does for item-list, and one request is enough although
    // 137 exist.
    EXPECT_EQ(env.server.Requests().at(0).query, (client::Query{{"current", "1"}, {"size", "1"}}));
  }
  {
    LoggedIn env;
    env.server.On("POST", kPatients, Envelope(Patients({"1", "2"}, 137)));
    RunOptions terminal;
    terminal.errTerminal = true;
    auto r = RunInProcess(env.home, {"patient", "find", "M1", "-n", "x"}, terminal);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("提示: 显示 2 / 137 条，用 --all 获取全部\n")) << r.err;
    // The same command on the same server, now without a terminal, so the hint's absence can only
    // come from the pipe.
    auto piped = RunInProcess(env.home, {"patient", "find", "M1", "-n", "x"});
    EXPECT_EQ(piped.err.find("提示:"), std::string::npos) << piped.err;
  }
}

}  // namespace
}  // namespace kelbar::testing

namespace kelbar::testing {
namespace {

// The size, current and pages members are fixed too, so the second reply still says current 1.
json Sops(std::vector<std::string> ids, long long total) {
  json records = json::array();
  for (const auto& id : ids) records.push_back({{"uuid", id}, {"title", "T" + id}});
  return {{"records", records}, {"total", total}, {"size", 2}, {"current", 1}, {"pages", 2}};
}

// sop list pages by --page/--size: the same walk, the records as one list.
TEST(PagedListTest, SopListReadsEveryPage) {
  LoggedIn env;
  // A GET for the follow windows may come besides the listing; its data is null and the listing
  // must work all the same.
  env.server.On("GET", "/api/v1/webconsole/follow/windows/M1", Optional(Envelope(nullptr)));
  env.server.OnSequence("POST", "/api/v1/webconsole/follow/sop/module/M1",
                        {Envelope(Sops({"a", "b"}, 3)), Envelope(Sops({"c"}, 3))});
  auto r =
      RunInProcess(env.home, {"sop", "list", "M1", "--all", "--size", "2", "--jq", ".[].uuid"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\nc\n");
  std::vector<std::string> asked;
  for (const auto& q : env.server.Requests()) {
    // Only the POSTs are pages of the list; the GET above may be among the requests and has no
    // paging to read.
    if (q.method == "POST") asked.push_back(q.query.at("current") + "/" + q.query.at("size"));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"1/2", "2/2"}));
}

}  // namespace
}  // namespace kelbar::testing
