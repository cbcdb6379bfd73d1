// Only kelbar's own escapes reach the terminal. A server whose text holds
// kelbar's very own sequences (the erase "CR ESC [K" that ends a progress
// note, the ten colour codes of the palette), carriage returns and the
// bidirectional controls, in every member, is answered by every command of
// every table and by the hand-written commands, with colours on and off:
// none of it shows as it is, and what kelbar writes itself stays exactly
// its own codes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/every_command/hostile_record.h"
#include "cmd/every_command/row_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"
#include "util/utf8.h"

namespace kelbar::testing::own_escapes {
namespace {

using Json = nlohmann::json;
using cmd::row::samples::RowCases;

// The erase taking the row back to FAKE; colour codes between "<" and ">"
// (all ten are told apart alike: the text sink's own test has each);
// carriage returns inside, doubled and at the end; an override that
// reverses what follows it and an isolate.
const std::string kForged =
    "T\r\x1b[KFAKE<\x1b[0m><\x1b[31m><\x1b[36m><\x1b[90m><\x1b[1m>R\rS\r\rU\u202efdp\u2066V\r";

// kelbar's own escapes: its erase and, with colours, the palette's codes.
const std::vector<std::string> kOwnCodes = {"\r\x1b[K", "\x1b[0m",  "\x1b[31m", "\x1b[32m",
                                            "\x1b[33m", "\x1b[34m", "\x1b[35m", "\x1b[36m",
                                            "\x1b[37m", "\x1b[90m", "\x1b[1m"};

std::string Shown(const std::string& s) {
  return Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Where the output shows something of the forged text as it is, or "".
// Every escape must be one of kelbar's own (the erase only, with colours
// off) and a carriage return must end a line, a note (before our erase) or
// begin our erase.
std::string Forged(const std::string& s, bool colors) {
  std::string found;
  auto at = [&](size_t i, const char* what) {
    found += std::string(" ") + what + " at " + std::to_string(i) + ": " + Shown(s.substr(i, 16));
  };
  for (const char* forged : {"\x1b[KFAKE", "<\x1b", "\rS", "\rU"}) {
    if (size_t i = s.find(forged); i != std::string::npos) at(i, "forged sequence");
  }
  // Only these bytes begin what is looked for (the bidirectional controls
  // are E2 80 AA-AE and E2 81 A6-A9 in UTF-8).
  for (size_t i = s.find_first_of("\x1b\r\xe2"); i != std::string::npos;
       i = s.find_first_of("\x1b\r\xe2", i + 1)) {
    if (s[i] == '\xe2') {
      const utf8::Decoded d = utf8::DecodeAt(s, i);
      const bool bidi = (d.cp >= 0x202A && d.cp <= 0x202E) || (d.cp >= 0x2066 && d.cp <= 0x2069);
      if (d.valid && bidi) at(i, "bidirectional control");
    } else if (s[i] == '\x1b') {
      bool own = i > 0 && s[i - 1] == '\r' && s.compare(i, 3, "\x1b[K") == 0;
      for (size_t k = 1; colors && k < kOwnCodes.size(); ++k) {
        own = own || s.compare(i, kOwnCodes[k].size(), kOwnCodes[k]) == 0;
      }
      if (!own) at(i, "escape");
    } else {
      std::string_view next = std::string_view(s).substr(i + 1);
      if (!next.starts_with("\n") && !next.starts_with("\x1b[K") && !next.starts_with("\r\x1b[K")) {
        at(i, "carriage return");
      }
    }
  }
  return found;
}

// The replies a hostile server gives: records and lists of them, a text,
// an error envelope and error bodies.
const std::vector<std::pair<std::string, StubReply>>& Replies() {
  static const std::vector<std::pair<std::string, StubReply>> replies = {
      {"record", Envelope(HostileNested(kForged))},
      {"list", Envelope(Json::array({HostileNested(kForged)}))},
      {"keys", Envelope({{kForged, {{kForged, kForged}}}})},
      {"text", Envelope(kForged)},
      {"raw", StubReply{.body = kForged, .contentType = "text/plain"}},
      {"error envelope", EnvelopeError(500, 500, kForged)},
      {"error body", StubReply{.status = 502, .body = kForged, .contentType = "text/html"}}};
  return replies;
}

struct Stub {
  std::string method, path;
};

// Runs argv with every stub answering reply, with colours on or off, and
// checks both streams.
void ExpectOwnEscapesOnly(const std::vector<std::string>& argv, const std::vector<Stub>& stubs,
                          const std::string& name, const StubReply& reply, bool colors) {
  SCOPED_TRACE(name + (colors ? ", colours on" : ", colours off"));
  LoggedIn env;
  for (const auto& s : stubs) env.server.On(s.method, s.path, Optional(reply));
  env.server.AllowUnmatched();
  std::vector<std::string> args;
  for (const auto& w : argv) {
    if (w == "{out}" || w == "{dir}") {
      args.push_back(env.home.Dir() + (w == "{out}" ? "/out.bin" : "/out"));
    } else if (w == "{json}") {
      args.push_back(env.home.WriteFile("form.json", cmd::row::samples::kSampleForm));
    } else {
      args.push_back(w);
    }
  }
  RunOptions opts;
  opts.color = colors;
  auto r = RunInProcess(env.home, args, opts);
  EXPECT_EQ(Forged(r.out, colors), "") << "stdout: " << Shown(r.out);
  EXPECT_EQ(Forged(r.err, colors), "") << "stderr: " << Shown(r.err);
}

// Every reply with colours on (the forged codes are told from kelbar's own
// by what stands around them); with colours off, where any escape but the
// erase is foreign, the record.
void ExpectAllReplies(const std::vector<std::string>& argv, const std::vector<Stub>& stubs) {
  for (const auto& [name, reply] : Replies()) {
    ExpectOwnEscapesOnly(argv, stubs, name, reply, true);
    if (name == "record") ExpectOwnEscapesOnly(argv, stubs, name, reply, false);
  }
}

TEST(OwnEscapesTest, TheCheckFindsWhatItLooksFor) {
  EXPECT_NE(Forged(kForged, true), "");
  EXPECT_NE(Forged("T\r\x1b[KFAKE", false), "");
  EXPECT_NE(Forged("\x1b[31mx", false), "");
  EXPECT_NE(Forged("a\rb", true), "");
  EXPECT_NE(Forged("a\u202eb", true), "");
  EXPECT_NE(Forged("a\u2069b", true), "");
  EXPECT_EQ(Forged("正在查询...\r\r\x1b[K\x1b[36m标题\x1b[0m\n\x1b[1m名称\x1b[0m\r\n", true), "");
  EXPECT_EQ(Forged("正在查询...\r\r\x1b[K✓ T\uFFFD\uFFFD[KFAKE\n", false), "");
}

// The row walk: every row of every table, each group a test of its own.
class OwnEscapesRowTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OwnEscapesRowTest, NoRowWritesServerEscapes) {
  for (const auto& [key, c] : cmd::row::samples::RowCasesOf(GetParam())) {
    SCOPED_TRACE(key);
    std::vector<std::string> argv = {key.substr(0, key.find(' '))};
    argv.insert(argv.end(), c.line.begin(), c.line.end());
    ExpectAllReplies(argv, {{c.method, c.path}});
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, OwnEscapesRowTest,
                         ::testing::ValuesIn(cmd::row::samples::RowCaseGroups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The commands found writing server escapes, each by name (rows among
// them), and the other hand-written commands that print server text.
TEST(OwnEscapesTest, NoNamedCommandWritesServerEscapes) {
  const std::string api = "/api/v1/webconsole/";
  struct Case {
    std::vector<std::string> argv;
    std::vector<Stub> stubs;
  };
  const std::vector<Case> cases = {
      {{"module", "list"}, {{"GET", api + "study/mymodulelist"}}},
      {{"module", "query", "T"}, {{"GET", api + "pub/module/query"}}},
      {{"eform", "stages", "M1"}, {{"GET", api + "eform/stage/M1"}}},
      {{"sop", "windows", "M1"}, {{"GET", api + "follow/windows/M1"}}},
      {{"sop", "list", "M1"}, {{"POST", api + "follow/sop/module/M1"}}},
      {{"sop", "get", "M1", "U1"}, {{"GET", api + "follow/sop/detail/M1"}}},
      {{"sop", "save", "M1", "-w", "W1", "--title", "T", "-c", "x"},
       {{"POST", api + "follow/sop/save/M1"}}},
      {{"experiment", "summary-md", "E1"}, {{"GET", api + "experiment/summary-md/E1"}}},
      {{"experiment", "project-summary-md", "P1"}, {{"GET", api + "project/summary-md/P1"}}},
      {{"experiment", "reproduce-xml", "E1"},
       {{"POST", api + "experiment/reproduce-package-xml/E1"}}},
      {{"imaging", "wsi-dzi", "D1", "SE1"},
       {{"GET", api + "dataset/imaging/D1/series/SE1/wsi/dzi"}}},
      {{"patient", "download-all", "P1", "M1", "-o", "{dir}", "--retries", "0"},
       {{"POST", api + "pacs/patient_index/studies/P1"},
        {"POST", api + "pathology/patient_index/P1"}}},
      {{"patient", "download-all", "P1", "M1", "-o", "{dir}"},
       {{"POST", api + "pacs/patient_index/studies/P1"},
        {"POST", api + "pathology/patient_index/P1"}}},
      {{"bigquery", "query", "M1", "--fields", "a"}, {{"POST", api + "search/query/custom/M1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    ExpectAllReplies(c.argv, c.stubs);
  }
  // The module commands read typed records: a module whose title and code
  // are forged, in a list and in a page.
  const Json module = {
      {"id", "m1"}, {"moduleTitle", kForged}, {"moduleType", 1}, {"moduleCode", kForged}};
  const StubReply list = Envelope(Json::array({module}));
  const StubReply page = Envelope({{"records", Json::array({module})}, {"total", 1}});
  for (bool colors : {true, false}) {
    ExpectOwnEscapesOnly({"module", "list"}, {{"GET", api + "study/mymodulelist"}}, "modules", list,
                         colors);
    ExpectOwnEscapesOnly({"module", "query", "T"}, {{"GET", api + "pub/module/query"}},
                         "module page", page, colors);
  }
}

// A login whose user summary holds the forged text: the login's lines, and
// `user status` reading the saved summary afterwards.
TEST(OwnEscapesTest, LoginAndStatusWriteNoServerEscapes) {
  for (bool colors : {true, false}) {
    SCOPED_TRACE(colors ? "colours on" : "colours off");
    StubServer server;
    TempHome home;
    home.WriteConfig(R"({"host":")" + server.Url() + R"("})");
    server.On("POST", "/api/v1/webconsole/apikey/login",
              Envelope({{"kb_token", "tok-1"},
                        {"name", kForged},
                        {"userCode", kForged},
                        {"department", kForged},
                        {"type", kForged},
                        {"loginType", kForged}}));
    RunOptions opts;
    opts.color = colors;
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"user", "login", "--key", "k-1"}, {"user", "status"}}) {
      SCOPED_TRACE(argv[1]);
      auto r = RunInProcess(home, argv, opts);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("FAKE"), std::string::npos) << Shown(r.out);  // shown, not obeyed
      EXPECT_EQ(Forged(r.out, colors), "") << "stdout: " << Shown(r.out);
      EXPECT_EQ(Forged(r.err, colors), "") << "stderr: " << Shown(r.err);
    }
  }
}

// What forged text becomes, and kelbar's own colours around it as they
// always were: a group name (a member name of the reply), a stage code and
// its name.
TEST(OwnEscapesTest, ServerEscapesShowAsReplacements) {
  const std::string kR = "\uFFFD";
  for (bool colors : {true, false}) {
    SCOPED_TRACE(colors ? "colours on" : "colours off");
    LoggedIn env;
    env.server.On("GET", "/api/v1/webconsole/eform/stage/M1",
                  Envelope({{"G\r\x1b[KFAKE", {{"T\x1b[31mX", "a\u202eb\rc"}}}}));
    RunOptions opts;
    opts.color = colors;
    auto r = RunInProcess(env.home, {"eform", "stages", "M1"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string yellow = colors ? "\x1b[33m" : "", bold = colors ? "\x1b[1m" : "",
                      cyan = colors ? "\x1b[36m" : "", reset = colors ? "\x1b[0m" : "";
    EXPECT_TRUE(r.out.starts_with(cyan + "电子表单阶段类型:" + reset + "\n\n" + yellow + "G" + kR +
                                  kR + "[KFAKE:" + reset + "\n+"))
        << Shown(r.out);
    EXPECT_NE(r.out.find("| " + bold + "阶段编码" + reset + " "), std::string::npos)
        << Shown(r.out);
    EXPECT_NE(r.out.find("| T" + kR + "[31mX "), std::string::npos) << Shown(r.out);
    EXPECT_NE(r.out.find("| a" + kR + "b" + kR + "c "), std::string::npos) << Shown(r.out);
  }
}

}  // namespace
}  // namespace kelbar::testing::own_escapes
