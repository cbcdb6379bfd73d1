// One table of server faults against one command of each kind: a query row,
// a text view, a download and the import. Each ends with its failure line
// and status, never a crash, and never leaves a file under its final name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/import_fixture.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::testing {
namespace {

// Expected exit statuses; -1 where either outcome is sound (a reply that is
// no envelope is data, which the command may or may not be able to show).
struct Fault {
  const char* name;
  StubReply reply;
  bool failsQuery;  // an error for every command that applies the envelope rules
  int view;         // text views look at nothing but the transport
  int download;     // downloads look at the HTTP status only
};

StubReply Body(int status, std::string body, const char* type = "application/json") {
  StubReply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = type;
  return r;
}

std::vector<Fault> Faults() {
  StubReply dropped = Body(200, R"({"code":0,"data":[{"a":)");
  dropped.announcedLength = 4096;
  const int deep = 20000;
  return {
      {"connection dropped mid-body", dropped, true, 1, 1},
      {"HTTP 500 with JSON", Body(500, R"({"msg":"内部错误"})"), true, 0, 1},
      {"HTTP 502 with HTML", Body(502, "<html><body>Bad Gateway</body></html>", "text/html"), true,
       0, 1},
      {"HTTP 401", Body(401, R"({"msg":"unauthorized"})"), true, 0, 1},
      {"error envelope with invalid UTF-8", Body(200, "{\"code\":500,\"msg\":\"x\xff\"}"), true, 0,
       0},
      {"malformed JSON", Body(200, R"({"code":0,"data":[1,2)"), false, 0, 0},
      {"nesting beyond the limit",
       Body(200, R"({"code":0,"data":)" + std::string(deep, '[') + std::string(deep, ']') + "}"),
       false, -1, 0},
  };
}

// The error line a failed command ends with: its prefix, then a text.
bool EndsWithFailureLine(const std::string& err, const std::string& prefix) {
  size_t at = err.rfind(prefix);
  return at != std::string::npos && (at == 0 || err[at - 1] == '\n' || err[at - 1] == 'K') &&
         !err.empty() && err.back() == '\n';
}

TEST(FaultTableTest, QueryRowAndTextView) {
  struct Command {
    std::vector<std::string> args;
    std::string path;
    std::string failurePrefix;
  };
  const Command commands[] = {
      {{"examine", "list", "M1", "P1"},
       "/api/v1/webconsole/examination/patient/M1/P1",
       "查询失败: "},
      {{"patient", "view360", "P1", "M1", "-f", "markdown"},
       "/api/v1/webconsole/patient360/view360/markdown/M1/P1",
       "查询失败: "},
  };
  for (const auto& fault : Faults()) {
    for (const auto& cmd : commands) {
      SCOPED_TRACE(std::string(fault.name) + " / " + cmd.args[0] + " " + cmd.args[1]);
      LoggedIn env;
      env.server.On("GET", cmd.path, fault.reply);
      auto r = RunInProcess(env.home, cmd.args);
      const bool view = cmd.args[0] == "patient";
      const int want = view ? fault.view : (fault.failsQuery ? 1 : -1);
      if (want == -1) {
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
      } else {
        EXPECT_EQ(r.status, want) << r.err;
      }
      if (r.status == 1) {
        EXPECT_TRUE(EndsWithFailureLine(r.err, cmd.failurePrefix)) << r.err;
      }
    }
  }
}

TEST(FaultTableTest, DownloadLeavesNoFileUnderItsName) {
  for (const auto& fault : Faults()) {
    SCOPED_TRACE(fault.name);
    LoggedIn env;
    const std::string out = env.home.Dir() + "/report.xlsx";
    env.server.On("GET", "/api/v1/webconsole/examination/patient/export/excel/M1/P1", fault.reply);
    auto r = RunInProcess(env.home, {"examine", "export", "M1", "P1", "-o", out});
    EXPECT_EQ(r.status, fault.download) << r.err;
    if (fault.download == 1) {
      EXPECT_FALSE(std::filesystem::exists(out));
      EXPECT_EQ(r.out, "");
    }
    // Never a temporary file left behind, whatever the outcome.
    for (const auto& e : std::filesystem::directory_iterator(env.home.Dir())) {
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    }
  }
}

TEST(FaultTableTest, ImportRecordsTheFailure) {
  for (const auto& fault : Faults()) {
    if (!fault.failsQuery) continue;  // not an error: the reply decides
    SCOPED_TRACE(fault.name);
    StubServer s;
    TempHome h;
    h.WriteConfig(R"({"host":")" + s.Url() + R"(","token":"tok"})");
    h.WriteFile("m.json", ManifestText("batch", {{"a", "甲", "MR1", ""}}));
    s.On("POST", kAddRecordPath, fault.reply);
    auto r = RunInProcess(h, {"import", "apply", h.Dir() + "/m.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("✗ 患者 甲 建档失败: "), std::string::npos) << r.out;
    const std::string ledger = h.ReadFile(h.Dir() + "/.kelbar/ledger/batch.jsonl");
    EXPECT_NE(ledger.find(R"("key":"patient:a","state":"fail")"), std::string::npos) << ledger;
    EXPECT_EQ(ledger.find(R"("state":"ok")"), std::string::npos) << ledger;
  }
}

}  // namespace
}  // namespace kelbar::testing
