// Text from a hostile server never drives the terminal: every command of
// every table, and hand-written commands of the other groups, answered with
// escape sequences and control characters in every string member, print
// none of them on either stream.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cmd/engine/registry.h"
#include "cmd/engine/row_runner.h"
#include "cmd/every_command/hostile_record.h"
#include "cmd/every_command/row_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "util/utf8.h"

namespace kelbar::testing {
namespace {

using cmd::row::samples::RowCase;
using Json = nlohmann::json;

// Clear screen, set the title, write the clipboard, a C1 CSI, a colour, an
// erase, a carriage return inside a line, backspace and DEL.
const std::string kHostile =
    "A\x1b[2J\x1b]0;title\x07\x1b]52;c;ZXZpbA==\x07\u009b1m\x1b[31m\x1b[K\rB\x08\x7f"
    "C";

// A text shown with every byte visible.
std::string Shown(const std::string& s) {
  return Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The places where a foreign control character shows, or "" when none
// does. Our own erase "\r ESC [K" ends a progress note; a carriage return
// is allowed only where it ends a line.
std::string ForeignControls(std::string s) {
  for (size_t at; (at = s.find("\r\x1b[K")) != std::string::npos;) s.replace(at, 4, "\n");
  std::string found;
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    const char32_t c = d.cp;
    bool bad = !d.valid || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
               (c >= 0x7F && c <= 0x9F) || (c == '\r' && i + 1 < s.size() && s[i + 1] != '\n');
    if (bad) found += " at " + std::to_string(i) + ": " + Shown(s.substr(i, 12));
    i += d.len;
  }
  return found;
}

// The replies a hostile server gives.
std::vector<std::pair<std::string, StubReply>> Replies() {
  Json nested = HostileNested(kHostile);
  StubReply raw{.body = kHostile + "\xff\xfe\x9b[2J", .contentType = "text/plain"};
  StubReply error = EnvelopeError(500, 500, kHostile);
  StubReply failed{.status = 502, .body = kHostile + "\xff", .contentType = "text/html"};
  return {{"record", Envelope(nested)}, {"list", Envelope(Json::array({nested}))},
          {"text", Envelope(kHostile)}, {"raw", raw},
          {"error envelope", error},    {"error body", failed}};
}

void ExpectClean(const std::vector<std::string>& argv, const std::string& method,
                 const std::string& path, const std::string& name, const StubReply& reply) {
  SCOPED_TRACE(name);
  LoggedIn env;
  env.server.On(method, path, Optional(reply));
  env.server.AllowUnmatched();
  std::vector<std::string> args;
  for (const auto& w : argv) {
    if (w == "{out}") {
      args.push_back(env.home.Dir() + "/out.bin");
    } else if (w == "{json}") {
      args.push_back(env.home.WriteFile("form.json", cmd::row::samples::kSampleForm));
    } else {
      args.push_back(w);
    }
  }
  auto r = RunInProcess(env.home, args);
  EXPECT_EQ(ForeignControls(r.out), "") << "stdout: " << Shown(r.out);
  EXPECT_EQ(ForeignControls(r.err), "") << "stderr: " << Shown(r.err);
}

TEST(HostileTextTest, TheCheckFindsWhatItLooksFor) {
  EXPECT_NE(ForeignControls(kHostile), "");
  EXPECT_NE(ForeignControls("a\x9b"), "");
  EXPECT_NE(ForeignControls("a\u0085b"), "");
  EXPECT_EQ(ForeignControls("正在查询...\r\r\x1b[K✓ 好\tx\r\n"), "");
}

// One test per group, so that the groups run side by side.
class HostileRowTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileRowTest, NoRowPrintsForeignControls) {
  const auto replies = Replies();
  for (const auto& [key, c] : cmd::row::samples::RowCasesOf(GetParam())) {
    SCOPED_TRACE(key);
    std::vector<std::string> argv = {key.substr(0, key.find(' '))};
    argv.insert(argv.end(), c.line.begin(), c.line.end());
    for (const auto& [name, reply] : replies) ExpectClean(argv, c.method, c.path, name, reply);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTable, HostileRowTest,
                         ::testing::ValuesIn(cmd::row::samples::RowCaseGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A table as CSV or TSV: the cells whole, and still no foreign control
// (a lone carriage return in a cell included), for every row that prints
// one table and the hand-written table commands.
TEST(HostileTextTest, NoTableAsCsvOrTsvPrintsForeignControls) {
  std::vector<std::pair<std::vector<std::string>, std::pair<std::string, std::string>>> lines = {
      {{"module", "list"}, {"GET", "/api/v1/webconsole/study/mymodulelist"}},
      {{"sop", "windows", "M1"}, {"GET", "/api/v1/webconsole/follow/windows/M1"}},
      {{"sop", "list", "M1"}, {"POST", "/api/v1/webconsole/follow/sop/module/M1"}},
  };
  std::set<std::string> tables;
  for (const cmd::row::Table* table : cmd::row::AllTables()) {
    for (const cmd::row::Row& row : cmd::row::RowsOf(*table)) {
      if (row.oneTable) tables.insert(table->use + " " + row.use.substr(0, row.use.find(' ')));
    }
  }
  {
    for (const auto& [key, c] : cmd::row::samples::AllRowCases()) {
      if (!tables.contains(key)) continue;
      std::vector<std::string> argv = {key.substr(0, key.find(' '))};
      for (const auto& w : c.line) {
        if (w != "--json") argv.push_back(w);
      }
      lines.push_back({argv, {c.method, c.path}});
    }
  }
  EXPECT_GE(lines.size(), 20u);
  const auto replies = Replies();
  for (const auto& [line, request] : lines) {
    SCOPED_TRACE(line[0] + " " + line[1]);
    for (const char* format : {"--csv", "--tsv"}) {
      auto argv = line;
      argv.push_back(format);
      for (const auto& [name, reply] : replies) {
        if (name == "list" || name == "record") {
          ExpectClean(argv, request.first, request.second, name, reply);
        }
      }
    }
  }
}

// --all on every paged row: the walk's list and its failures are as clean.
TEST(HostileTextTest, NoPagedWalkPrintsForeignControls) {
  std::set<std::string> paged;
  for (const cmd::row::Table* table : cmd::row::AllTables()) {
    for (const cmd::row::Row& row : cmd::row::RowsOf(*table)) {
      if (row.paging) paged.insert(table->use + " " + row.use.substr(0, row.use.find(' ')));
    }
  }
  int walked = 0;
  {
    for (const auto& [key, c] : cmd::row::samples::AllRowCases()) {
      if (!paged.contains(key)) continue;
      SCOPED_TRACE(key);
      ++walked;
      std::vector<std::string> argv = {key.substr(0, key.find(' '))};
      argv.insert(argv.end(), c.line.begin(), c.line.end());
      argv.push_back("--all");
      for (const auto& [name, reply] : Replies()) ExpectClean(argv, c.method, c.path, name, reply);
    }
  }
  EXPECT_GE(walked, 10);
}

// Hand-written commands: tables, titles, bodies and headers they print.
TEST(HostileTextTest, NoHandWrittenCommandPrintsForeignControls) {
  struct Case {
    std::vector<std::string> argv;
    std::string method, path;
  };
  const std::vector<Case> cases = {
      {{"module", "list"}, "GET", "/api/v1/webconsole/study/mymodulelist"},
      {{"module", "query", "T"}, "GET", "/api/v1/webconsole/pub/module/query"},
      {{"sop", "windows", "M1"}, "GET", "/api/v1/webconsole/follow/windows/M1"},
      {{"sop", "list", "M1"}, "POST", "/api/v1/webconsole/follow/sop/module/M1"},
      {{"sop", "get", "M1", "U1"}, "GET", "/api/v1/webconsole/follow/sop/detail/M1"},
      {{"bigquery", "query", "M1", "--fields", "a"},
       "POST",
       "/api/v1/webconsole/search/query/custom/M1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    for (const auto& [name, reply] : Replies()) ExpectClean(c.argv, c.method, c.path, name, reply);
  }
}

}  // namespace
}  // namespace kelbar::testing
