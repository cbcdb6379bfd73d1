// `kelbar api`: fields and typed fields in the query and in the body, a raw
// body from standard input, refused headers, the credentials rule, pages
// walked and joined, and the exit status by the reply rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "support/command_cases.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::cmd {
namespace api_cmd_test {

using testing::Envelope;
using testing::EnvelopeError;
using testing::LoggedIn;
using testing::RunOptions;
using testing::RunResult;
using testing::StubReply;

// Relative paths on the command line are resolved under this prefix, so "patient/find" is asked
// for as /api/v1/webconsole/patient/find. A path that starts with a slash, such as /other/root,
// goes to the server as written.
const std::string kBase = "/api/v1/webconsole/";

// Puts "api" in front of the arguments of each Run. RefusedBeforeAnyRequest does not use it, so
// its rows spell the command out.
const testing::Group kApiGroup{{"api"}};

TEST(ApiTest, FieldsBuildTheQueryOfAGet) {
  LoggedIn env;
  std::string note = env.home.WriteFile("note.txt", "多行\n文本");
  env.server.On("GET", kBase + "patient/find", Envelope({{"n", 1}}));
  // The method is accepted in lower case and sent as GET. -X is needed here, because fields alone
  // would turn the request into a POST.
  RunResult r =
      kApiGroup.Run(env, {"patient/find", "-X", "get", "-f", "name=张 三", "-F", "n=3", "-F",
                          "ok=true", "-F", "none=null", "-F", "note=@" + note, "-f", "raw=12"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Not a terminal: the body exactly as received.
  EXPECT_EQ(r.out, R"({"code":0,"data":{"n":1},"msg":"success","status":0})");
  EXPECT_EQ(r.err, "");
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  // A query holds only text, so the typed -F values end up as the same strings -f would give: 3,
  // true and null lose their types. Only the @ form differs, being replaced by the file's content.
  // The map compares decoded values and says nothing about their order.
  EXPECT_EQ(reqs[0].query, (std::map<std::string, std::string>{{"n", "3"},
                                                               {"name", "张 三"},
                                                               {"none", "null"},
                                                               {"note", "多行\n文本"},
                                                               {"ok", "true"},
                                                               {"raw", "12"}}));
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].Header("kb_token"), "tok-1");
}

TEST(ApiTest, FieldsBuildAJsonBodyAndMakeItAPost) {
  LoggedIn env;
  std::string note = env.home.WriteFile("note.txt", "text of a file");
  env.server.On("POST", kBase + "gtdb/12/collections", Envelope({{"id", "C1"}}));
  // A leading slash takes the path out of the kBase prefix, and -X PUT overrides the POST that the
  // field would otherwise imply.
  env.server.On("PUT", "/other/root", Envelope(nullptr));
  RunResult r = kApiGroup.Run(env, {"gtdb/12/collections", "-f", "name=集合", "-f", "code=007",
                                    "-F", "size=20", "-F", "ratio=-1.5e2", "-F", "open=false", "-F",
                                    "none=null", "-F", "text=@" + note, "-F", "word=12a"});
  EXPECT_EQ(r.status, 0) << r.err;
  RunResult put = kApiGroup.Run(env, {"/other/root", "-X", "PUT", "-F", "n=1"});
  EXPECT_EQ(put.status, 0) << put.err;
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_TRUE(reqs[0].query.empty());
  // The body is compared as text, so the order of the flags is part of the expectation. -f keeps
  // 007 a string with its zeros. -F turns -1.5e2 into the number -150, but 12a is not a whole
  // number literal, so it falls back to a string.
  EXPECT_EQ(reqs[0].body,
            R"({"name":"集合","code":"007","size":20,"ratio":-150,"open":false,"none":null,)"
            R"("text":"text of a file","word":"12a"})");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].path, "/other/root");
  EXPECT_EQ(reqs[1].body, R"({"n":1})");
}

TEST(ApiTest, InputFromStandardInputIsTheRawBodyAndFieldsGoToTheQuery) {
  LoggedIn env;
  env.server.On("PUT", kBase + "sop/save", Envelope(true));
  RunOptions o;
  // A newline and a control byte follow the JSON, so a body that was parsed, trimmed or written
  // out again would not match.
  o.stdinText = "{\"a\": [1, 2]}\n\x01raw";
  // Once --input has supplied the body, the fields have nowhere to go but the query: dry=1 is
  // found there and the body stays untouched. The Content-Type given with -H replaces the
  // application/json used by default.
  RunResult r = kApiGroup.Run(
      env,
      {"sop/save", "-X", "PUT", "--input", "-", "-f", "dry=1", "-H", "Content-Type: text/plain"},
      {.options = o});
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "{\"a\": [1, 2]}\n\x01raw");
  EXPECT_EQ(reqs[0].query, (std::map<std::string, std::string>{{"dry", "1"}}));
  EXPECT_EQ(reqs[0].Header("Content-Type"), "text/plain");

  // Without -X, an input makes it a POST; a file works as standard input does.
  LoggedIn file;
  std::string body = file.home.WriteFile("body.json", "[1]");
  file.server.On("POST", "/x", Envelope(nullptr));
  RunResult p = kApiGroup.Run(file, {"/x", "--input", body});
  EXPECT_EQ(p.status, 0) << p.err;
  ASSERT_EQ(file.server.Requests().size(), 1u);
  EXPECT_EQ(file.server.Requests()[0].body, "[1]");
  EXPECT_EQ(file.server.Requests()[0].Header("Content-Type"), "application/json");
}

TEST(ApiTest, OwnHeadersAreSentAndDashHIsTheHeaderFlagHere) {
  LoggedIn env;
  env.server.On("GET", "/h", Envelope(nullptr));
  // Blanks around a header's value are dropped, so "X-Trace:  abc " arrives as "abc".
  RunResult r = kApiGroup.Run(env, {"/h", "-H", "X-Trace:  abc ", "-H", "Accept-Language: zh-CN"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("X-Trace"), "abc");
  EXPECT_EQ(reqs[0].Header("Accept-Language"), "zh-CN");
}

TEST(ApiTest, RefusedBeforeAnyRequest) {
  // Credential names are matched without regard to case and with blanks before the colon removed,
  // so "cookie : a=b" is caught, while the message repeats the name as typed. Dot segments are
  // refused in their percent-encoded form too, as in /a/%2E%2e. The jq program is also checked up
  // front, so a syntax error costs no request.
  const std::vector<testing::RefusalCase> cases = {
      {{"api", "/x", "-H", "Authorization: Basic eA=="},
       "错误: 不能自行设置凭据请求头 Authorization，kelbar 会附上自己的凭据\n"},
      {{"api", "/x", "-H", "KB_TOKEN: t"},
       "错误: 不能自行设置凭据请求头 KB_TOKEN，kelbar 会附上自己的凭据\n"},
      {{"api", "/x", "-H", "cookie : a=b"},
       "错误: 不能自行设置凭据请求头 cookie，kelbar 会附上自己的凭据\n"},
      {{"api", "/x", "-H", "Proxy-Authorization: x"},
       "错误: 不能自行设置凭据请求头 Proxy-Authorization，kelbar 会附上自己的凭据\n"},
      {{"api", "/x", "-H", "X-A: 1\r\nX-B: 2"}, "错误: 请求头含有非法字符 (回车、换行或空字符)\n"},
      {{"api", "/x", "-H", "no colon"}, "错误: 请求头格式应为 'Name: value': no colon\n"},
      {{"api", "/x", "-H", ": v"}, "错误: 请求头格式应为 'Name: value': : v\n"},
      {{"api", "/x", "-f", "novalue"}, "错误: 字段格式应为 key=value: novalue\n"},
      {{"api", "/x", "-F", "=1"}, "错误: 字段格式应为 key=value: =1\n"},
      {{"api", "/x", "-F", "t=@/nonexistent/f"},
       "错误: 读取文件 /nonexistent/f 失败: open /nonexistent/f: no such file or directory\n"},
      {{"api", "/a/../b"}, "错误: 无效的路径: /a/../b\n"},
      {{"api", "x/./y"}, "错误: 无效的路径: x/./y\n"},
      {{"api", "/a/%2E%2e?x=1"}, "错误: 无效的路径: /a/%2E%2e?x=1\n"},
      {{"api", "/x", "-X", "GET /y"}, "错误: 无效的请求方法: GET /y\n"},
      {{"api", "/x", "--paginate", "-X", "POST"}, "错误: --paginate 只能用于 GET 请求\n"},
      {{"api", "/x", "--input", "-", "-X", "GET"}, "错误: --input 不能用于 GET 请求\n"},
      {{"api", "/x", "--jq", ".["},
       "错误: jq: error: syntax error, unexpected $end (Unix shell quoting issues?) at "
       "<top-level>, line 1: .[\n"},
  };
  testing::ExpectRefusals(cases);
}

TEST(ApiTest, CredentialsGoOnlyToTheConfiguredOrigin) {
  LoggedIn env;
  env.server.On("GET", "/same", Envelope(nullptr));
  env.server.On("GET", "/other", Envelope(nullptr));
  // The same server under another name is another origin.
  std::string other = "http://localhost:" + std::to_string(env.server.Port()) + "/other";
  // Both calls succeed: an address at another origin is still fetched, only without the
  // credentials. At the configured origin the token travels twice, as the kb_token header and as a
  // cookie.
  EXPECT_EQ(kApiGroup.Run(env, {env.Url("/same")}).status, 0);
  EXPECT_EQ(kApiGroup.Run(env, {other}).status, 0);
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("kb_token"), "tok-1");
  EXPECT_EQ(reqs[0].Header("Cookie"), "kb_token=tok-1");
  EXPECT_FALSE(reqs[1].HasHeader("kb_token"));
  EXPECT_FALSE(reqs[1].HasHeader("Cookie"));
  EXPECT_FALSE(reqs[1].HasHeader("Authorization"));
}

TEST(ApiTest, ExitStatusFollowsTheReplyRules) {
  struct Case {
    std::string name;
    StubReply reply;
    int status;
    std::string err;
  };
  StubReply html{502, "<html>bad gateway</html>", "text/html"};
  StubReply notFound{404, R"({"msg":"没有这个接口"})"};
  StubReply expired{401, R"({"msg":"x"})"};
  // An envelope can fail through either its status or its code. With an empty message the line
  // falls back to the code, as in the 4001 row. A reply that is no envelope passes on its HTTP
  // status alone. For 401 the server's own message "x" is replaced by the fixed session text.
  const std::vector<Case> cases = {
      {"envelope ok", Envelope({{"a", 1}}), 0, ""},
      {"not an envelope", StubReply{200, "plain text", "text/plain"}, 0, ""},
      {"failing status", EnvelopeError(500, 0, "服务器内部错误"), 1, "错误: 服务器内部错误\n"},
      {"failing code", EnvelopeError(0, 4001, ""), 1, "错误: 请求失败 (code: 4001)\n"},
      {"http 404", notFound, 1, "错误: 没有这个接口\n"},
      {"http 502", html, 1, "错误: HTTP 502: <html>bad gateway</html>\n"},
      {"http 401", expired, 1, "错误: 会话已过期，请重新登录\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    env.server.On("GET", "/r", c.reply);
    RunResult r = kApiGroup.Run(env, {"/r"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.reply.body);  // the body is printed whatever the outcome
    EXPECT_EQ(r.err, c.err);
    // --silent drops only the body. The status and the error line must stay the same, so scripts
    // can still rely on them.
    RunResult silent = kApiGroup.Run(env, {"/r", "--silent"});
    EXPECT_EQ(silent.status, c.status);
    EXPECT_EQ(silent.out, "");
    EXPECT_EQ(silent.err, c.err);
  }
}

TEST(ApiTest, ATransportErrorIsAnErrorLine) {
  testing::TempHome home;
  // Port 1 on the loopback address stands for a host that does not answer. There is no stub server
  // in this test, so the config is written by hand. Only the start of the error line is compared,
  // since its tail is the system's own wording.
  home.WriteConfig(R"({"host":"http://127.0.0.1:1","token":"t"})");
  RunResult r = testing::RunInProcess(home, {"api", "/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("错误: Get \"http://127.0.0.1:1/x\": ")) << r.err;
}

TEST(ApiTest, OnATerminalJsonIsIndentedInTheServersOrder) {
  LoggedIn env;
  // "z" comes before "a" on purpose: nlohmann::json sorts object keys by default, so parsing and
  // dumping through it would swap them and fail the comparison below.
  env.server.On("GET", "/t", StubReply{200, R"({"z":1,"a":{"b":[true,null]}})"});
  env.server.On("GET", "/p", StubReply{200, "plain\x1b[31m", "text/plain"});
  RunOptions tty;
  tty.outTerminal = true;
  RunResult r = kApiGroup.Run(env, {"/t"}, {.options = tty});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"z\": 1,\n  \"a\": {\n    \"b\": [\n      true,\n      null\n    ]\n  }\n}\n");
  RunResult p = kApiGroup.Run(env, {"/p"}, {.options = tty});
  // Text that is not JSON is not indented. The escape byte becomes U+FFFD (EF BF BD), which leaves
  // "[31m" as harmless visible text, and a newline is added at the end.
  EXPECT_EQ(p.out, "plain\xEF\xBF\xBD[31m\n");
}

TEST(ApiTest, IncludePrintsTheStatusLineAndHeadersFirst) {
  LoggedIn env;
  StubReply reply = Envelope(nullptr);
  reply.headers = {{"X-Request-Id", "r-1"}};
  env.server.On("GET", "/i", reply);
  RunResult r = kApiGroup.Run(env, {"/i", "-i"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("HTTP 200\n")) << r.out;
  // The newlines on both sides of the pattern make it match a whole header line rather than part
  // of one. The headers may come in any order; only the status line before them and the blank line
  // with the body after them have a fixed place.
  EXPECT_NE(r.out.find("\nX-Request-Id: r-1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nContent-Type: application/json\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\n" + reply.body)) << r.out;
}

// Builds one page of a listing. total is the size of the whole listing, not of this page, and
// pages is left out of the reply unless given, so a test can choose which of the two the walk has
// to go by.
StubReply Page(std::vector<std::string> names, int total, std::optional<int> pages = {}) {
  nlohmann::json records = nlohmann::json::array();
  for (const auto& n : names) records.push_back({{"name", n}});
  nlohmann::json data = {{"records", records}, {"total", total}};
  if (pages) data["pages"] = *pages;
  return Envelope(data);
}

TEST(ApiTest, PaginateWalksPagesUntilTheTotalAndJoinsTheRecords) {
  LoggedIn env;
  // The counts run 2, 4, 5 against a total of 5, so the walk ends after the third page. The
  // replies are for GET: with --paginate the fields stay in the query and do not make the request
  // a POST.
  env.server.OnSequence("GET", kBase + "queue/list",
                        {Page({"a", "b"}, 5), Page({"c", "d"}, 5), Page({"e"}, 5)});
  RunResult r = kApiGroup.Run(env, {"queue/list", "--paginate", "-F", "size=2", "-f", "kind=x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"}])"
                   "\n");
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (size_t i = 0; i < reqs.size(); ++i) {
    // current was not on the command line: the walk starts it at 1 and raises it by one a page,
    // while the other fields are repeated unchanged.
    EXPECT_EQ(reqs[i].query,
              (std::map<std::string, std::string>{
                  {"current", std::to_string(i + 1)}, {"kind", "x"}, {"size", "2"}}));
  }
}

TEST(ApiTest, PaginateFromALaterPageCountsThePagesBeforeIt) {
  LoggedIn env;
  // Pages 2 and 3 of five records, two a page: the total is reached there.
  env.server.OnSequence("GET", "/l", {Page({"c", "d"}, 5), Page({"e"}, 5)});
  // Starting at page 2 with size 2 means (2 - 1) * 2 = 2 records lie before it. The walk then
  // counts 4 and 5 and stops. Without those two it would stand at 3 of 5 and ask for a page 4.
  RunResult r = kApiGroup.Run(env, {"/l", "--paginate", "-F", "current=2", "-F", "size=2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"name":"c"},{"name":"d"},{"name":"e"}])"
                   "\n");
  auto reqs = env.server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].query.at("current"), "2");
  EXPECT_EQ(reqs[1].query.at("current"), "3");
}

TEST(ApiTest, PaginateStopsAtPagesAndWithJqFiltersTheJoinedList) {
  LoggedIn env;
  env.server.OnSequence("GET", "/l", {Page({"a"}, 2, 2), Page({"b"}, 2, 2)});
  // The filter sees the joined array, not each reply's envelope, hence .[].name without
  // .data.records. Strings come out without quotes.
  RunResult r = kApiGroup.Run(env, {"/l", "--paginate", "-F", "size=1", "--jq", ".[].name"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\n");
  EXPECT_EQ(env.server.Requests().size(), 2u);
}

TEST(ApiTest, PaginateFailsOnARepeatedPageAndOnAFailingPage) {
  {
    LoggedIn env;
    // A, B, A: a page seen before anywhere in the walk, not only the last.
    env.server.OnSequence("GET", "/l",
                          {Page({"a", "b"}, 8), Page({"c", "d"}, 8), Page({"a", "b"}, 8)});
    // The repeated page is not counted, so the message says 2 pages and 4 records although three
    // requests went out. Nothing is printed on failure, because the joined list is written only
    // after the walk has succeeded.
    RunResult r = kApiGroup.Run(env, {"/l", "--paginate", "-F", "size=2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 分页失败: 第 3 页与第 1 页相同 (已读 2 页 4 条，共 8 条)\n");
    EXPECT_EQ(env.server.Requests().size(), 3u);
  }
  {
    LoggedIn env;
    // The first page was good, yet its record is not printed. The server's message stands alone,
    // without the pagination wording used when the walk itself finds the fault.
    env.server.OnSequence("GET", "/l", {Page({"a"}, 3), EnvelopeError(500, 0, "第二页出错")});
    RunResult r = kApiGroup.Run(env, {"/l", "--paginate", "-F", "size=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "错误: 第二页出错\n");
  }
  {
    LoggedIn env;
    // An empty list under another key is not taken for an empty listing: data must have records.
    env.server.On("GET", "/l", Envelope({{"items", nlohmann::json::array()}}));
    RunResult r = kApiGroup.Run(env, {"/l", "--paginate"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "错误: 分页失败: 第 1 页的 data 中没有 records 列表\n");
  }
}

// A server that honours size but ignores current sends the first page
// again: the walk fails, however full the page, instead of taking it for
// the whole listing.
TEST(ApiTest, PaginateFailsWhenTheServerIgnoresThePageAskedFor) {
  struct Case {
    const char* name;
    StubReply page;
    std::string err;
  };
  // Both pages hold two records for a size of 2, so neither can pass for a short last page.
  // Without a total the message leaves out the closing count.
  const std::vector<Case> cases = {
      {"no total", Envelope({{"records", {{{"name", "a"}}, {{"name", "b"}}}}}),
       "错误: 分页失败: 第 2 页与第 1 页相同 (已读 1 页 2 条)\n"},
      {"a total that says more", Page({"a", "b"}, 5),
       "错误: 分页失败: 第 2 页与第 1 页相同 (已读 1 页 2 条，共 5 条)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn env;
    // On gives the same reply to every request, whatever current says, which is how this server
    // ignores the page asked for.
    env.server.On("GET", "/l", c.page);
    RunResult r = kApiGroup.Run(env, {"/l", "--paginate", "-F", "size=2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(env.server.Requests().size(), 2u);
  }
}

// The joined list is bounded in bytes by the limit of one reply held in
// memory (here 4 KiB): a listing whose pages never end fails there with
// the counts, before the page bound.
TEST(ApiTest, PaginateFailsAtTheByteBoundOfTheJoinedList) {
  LoggedIn env;
  std::vector<StubReply> pages;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> names;
    // Each page is filled with its own letter, since identical pages would trip the repeated-page
    // check before the byte bound was reached.
    for (int i = 0; i < 4; ++i) names.push_back(std::string(200, static_cast<char>('a' + p)));
    pages.push_back(Page(names, 1000));
  }
  env.server.OnSequence("GET", "/l", pages);
  testing::RunWith with;
  // The hook reaches the client that the command uses, so the limit can be lowered to 4096 bytes
  // and five small pages are enough to pass it.
  with.extend = [](cli::Command&, Context& ctx) {
    ctx.onClient = [](client::Client& c) {
      client::ReplyLimits l;
      l.body = 4 << 10;
      c.SetReplyLimits(l);
    };
  };
  RunResult r = kApiGroup.Run(env, {"/l", "--paginate", "-F", "size=4"}, with);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A page of four 211-byte records is 849 bytes of list text: four pages
  // make 3,396 bytes, the fifth would pass 4 KiB.
  EXPECT_EQ(r.err, "错误: 分页失败: 超过 4 KiB 仍未结束 (已读 4 页 16 条，共 1000 条)\n");
  // The fifth page has to be fetched before it is known not to fit, so there are five requests
  // while the message counts only the four pages kept.
  EXPECT_EQ(env.server.Requests().size(), 5u);
}

// To a pipe or a file the body goes out exactly as received, binary bytes
// and invalid UTF-8 included; on a terminal it passes the text filter.
TEST(ApiTest, TheReplyBytesGoOutExactlyWhenNotATerminal) {
  LoggedIn env;
  std::string bytes;
  // Four rounds of all 256 byte values, so null, carriage return, newline and bytes that are not
  // valid UTF-8 all occur.
  for (int i = 0; i < 1024; ++i) bytes += static_cast<char>(i % 256);
  env.server.On("GET", "/bin", StubReply{200, bytes, "application/octet-stream"});
  RunResult r = kApiGroup.Run(env, {"/bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 1024u);
  EXPECT_EQ(r.out, bytes);
  RunResult head = kApiGroup.Run(env, {"/bin", "-i"});
  EXPECT_EQ(head.status, 0) << head.err;
  EXPECT_TRUE(head.out.starts_with("HTTP 200\n")) << head.out;
  EXPECT_TRUE(head.out.ends_with("\n\n" + bytes));

  // The text holds a terminal sequence that would set the window title, and a stray 0xFF. The
  // escape, the bell and the invalid byte each become one U+FFFD; the printable characters between
  // them stay.
  env.server.On("GET", "/ctl", StubReply{200, "a\x1b]0;t\x07z\xff", "text/plain"});
  RunOptions tty;
  tty.outTerminal = true;
  RunResult term = kApiGroup.Run(env, {"/ctl"}, {.options = tty});
  EXPECT_EQ(term.status, 0) << term.err;
  EXPECT_EQ(term.out, "a\xEF\xBF\xBD]0;t\xEF\xBF\xBDz\xEF\xBF\xBD\n");
}

TEST(ApiTest, JqFiltersTheReplyBody) {
  LoggedIn env;
  env.server.On("GET", "/j", Envelope({{"items", {{{"name", "甲"}, {"n", 1}}, {{"name", "乙"}}}}}));
  // The comma gives two outputs per item, so two items make four lines. The second item has no n,
  // which jq yields as null instead of skipping it.
  RunResult r = kApiGroup.Run(env, {"/j", "--jq", ".data.items[] | .name, .n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "甲\n1\n乙\nnull\n");
  RunResult c = kApiGroup.Run(env, {"/j", "--jq", ".data.items[0]"});
  // With --jq an object is written compactly on one line.
  EXPECT_EQ(c.out, "{\"n\":1,\"name\":\"甲\"}\n");
}

}  // namespace api_cmd_test
}  // namespace kelbar::cmd
