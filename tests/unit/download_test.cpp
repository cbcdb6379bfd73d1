// Downloads through an in-process Client against a stub server: addresses,
// credentials, error replies, and the file that ends up on disk (or not).
#include "client/download.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "support/stub_server.h"

namespace kelbar::client::download_test {
namespace {

using namespace download_fixture;

TEST(DownloadToFileTest, CentrePathIsOneEscapedSegment) {
  StubServer server;
  // The stub is registered under the decoded path, which the server also matches, so a match alone
  // says nothing about escaping. That is what the rawTarget check below is for.
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/exports/2026 03/a b.xlsx",
            Bytes("xlsx-bytes"));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  auto n = DownloadToFile(c, "exports/2026 03/a b.xlsx", dir / "a.xlsx");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, 10);
  EXPECT_EQ(ReadAll(dir / "a.xlsx"), "xlsx-bytes");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Slashes inside the centre path become %2F and spaces %20, so everything after download/
  // travels as a single segment.
  EXPECT_EQ(reqs[0].rawTarget,
            "/api/v1/webconsole/downloadcenter/download/exports%2F2026%2003%2Fa%20b.xlsx");
  EXPECT_EQ(reqs[0].Header("kb_token"), kToken);
}

TEST(DownloadToFileTest, DotSegmentsAreRefusedBeforeAnyRequest) {
  StubServer server;
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  // Percent-encoding leaves dots as they are, so these two names would pass through escaping
  // unchanged and still mean "this directory" or "the parent" in a URL. They have to be refused by
  // value.
  for (const char* source : {".", ".."}) {
    auto n = DownloadToFile(c, source, dir / "x");
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message, std::string("无效的路径参数: \"") + source + "\"");
  }
  // No request and no file: the refusal comes before both the network and the disk are touched.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(List(dir.Path()).empty());
}

TEST(DownloadToFileTest, FullAddressIsUsedAsGivenWithCredentials) {
  // Two servers tell the two possible targets apart. The platform is the configured host and has
  // no stubs; a request that went there would show up in its record.
  StubServer platform;
  StubServer storage;
  storage.On("GET", "/bucket/obj 1.dcm", Bytes("DICM"));
  MapEnv env;
  Client c(DownloadConfig(platform), env);
  ScratchDir dir;
  // The address is already escaped. Escaping it a second time would turn %20 into %2520 and the
  // signature's %2F into %252F, so the request target must come out exactly as written here.
  const std::string address = storage.Url() + "/bucket/obj%201.dcm?X-Sig=a%2Fb&e=1";
  auto n = DownloadToFile(c, address, dir / "obj.dcm");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, 4);
  auto reqs = storage.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].rawTarget, "/bucket/obj%201.dcm?X-Sig=a%2Fb&e=1");
  EXPECT_EQ(reqs[0].Header("kb_token"), kToken);
  // The token travels twice, as a header of its own and as a cookie of the same name.
  EXPECT_EQ(reqs[0].Header("Cookie"), std::string("kb_token=") + kToken);
  // base64("ak-dl-77e2:")
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YWstZGwtNzdlMjo=");
  EXPECT_TRUE(platform.Requests().empty());
}

TEST(DownloadToFileTest, HttpsAddressIsNotTakenForACentrePath) {
  StubServer platform;
  MapEnv env;
  Client c(DownloadConfig(platform), env);
  ScratchDir dir;
  // Nothing listens on port 1: the attempt fails at connecting, to that
  // address and not to the platform.
  auto n = DownloadToFile(c, "https://127.0.0.1:1/bucket/a.dcm?sig=x", dir / "a.dcm");
  ASSERT_FALSE(n.has_value());
  // rfind with position 0 can only match at the start, so this is a prefix test. What follows the
  // colon is the connection error, whose wording is not pinned down.
  EXPECT_EQ(n.error().message.rfind("Get \"https://127.0.0.1:1/bucket/a.dcm?sig=x\": ", 0), 0u)
      << n.error().message;
  EXPECT_TRUE(platform.Requests().empty());
  EXPECT_TRUE(List(dir.Path()).empty());
}

TEST(DownloadToFileTest, ErrorStatusCreatesNothing) {
  for (int status : {400, 404, 500}) {
    SCOPED_TRACE(status);
    // Server, client and directory are new for each status, so the empty listing at the end can
    // only concern this round.
    StubServer server;
    server.On("GET", "/api/v1/webconsole/downloadcenter/download/a.zip",
              Bytes("no such file", status));
    MapEnv env;
    Client c(DownloadConfig(server), env);
    ScratchDir dir;
    // The parent "sub" does not exist yet. Were directories made before the status is looked at,
    // it would appear in the listing below.
    auto n = DownloadToFile(c, "a.zip", dir / "sub/a.zip");
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message, "HTTP " + std::to_string(status));
    EXPECT_TRUE(List(dir.Path()).empty());  // not even the parent directory
  }
}

TEST(DownloadToFileTest, ParentsCreatedAndModesFollowTheUmask) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/r.csv", Bytes("a,b\n"));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  struct Case {
    // The expected file mode is 0666 with the umask bits removed: 022 gives 0644, 0 gives 0666 and
    // 077 gives 0600. A temporary file created as 0600 and merely renamed would fail the first two
    // cases.
    mode_t umask, file;
  };
  for (Case m : {Case{022, 0644}, Case{0, 0666}, Case{077, 0600}}) {
    SCOPED_TRACE(m.umask);
    // to_string prints decimal, so the directories are u18, u0 and u63. Each case needs its own,
    // because directories left by an earlier case would keep the modes of that case's umask.
    std::string sub = dir / ("u" + std::to_string(m.umask));
    // The umask belongs to the whole process. It is put back before the first ASSERT, which may
    // leave the test early and would otherwise pass the changed mask on to later tests.
    mode_t old = ::umask(m.umask);
    auto n = DownloadToFile(c, "r.csv", sub + "/x/y/r.csv");
    ::umask(old);
    ASSERT_TRUE(n.has_value()) << n.error().message;
    EXPECT_EQ(ReadAll(sub + "/x/y/r.csv"), "a,b\n");
    EXPECT_EQ(Mode(sub + "/x/y/r.csv"), m.file);
    // Directories start from 0755, not 0777: umask 0 still gives 0755, and 077 gives 0700.
    EXPECT_EQ(Mode(sub + "/x"), 0755 & ~m.umask);
    EXPECT_EQ(Mode(sub + "/x/y"), 0755 & ~m.umask);
    // An exact listing also shows that no temporary file stayed beside the result.
    EXPECT_EQ(List(sub + "/x/y"), std::vector<std::string>{"r.csv"});
  }
}

TEST(DownloadToFileTest, ExistingFileIsReplacedFromTheStart) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/a.txt", Bytes("new"));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  // The old content is longer on purpose. Writing over it without truncating would leave "new
  // content that is longer", and appending would keep the old text in front.
  WriteAll(dir / "a.txt", "old content that is longer");
  auto n = DownloadToFile(c, "a.txt", dir / "a.txt");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(ReadAll(dir / "a.txt"), "new");
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"a.txt"});
}

TEST(DownloadToFileTest, DroppedTransferKeepsTheOldFileAndLeavesNoTemporary) {
  StubServer server;
  StubReply cut = Bytes(std::string(300000, 'x'));
  // The reply promises 1,000,000 bytes and delivers 300,000 before the connection ends. The status
  // is a good one, so the failure shows only while the body is being received.
  cut.announcedLength = 1000000;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/big.bin", cut);
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  WriteAll(dir / "big.bin", "previous");
  auto n = DownloadToFile(c, "big.bin", dir / "big.bin");
  ASSERT_FALSE(n.has_value());
  EXPECT_FALSE(n.error().message.empty());
  // The old content survives because the incomplete body never takes the destination's name.
  EXPECT_EQ(ReadAll(dir / "big.bin"), "previous");
  EXPECT_EQ(List(dir.Path()), std::vector<std::string>{"big.bin"});

  // The same broken transfer again, now into a directory that does not exist beforehand and with
  // no old file to keep.
  auto fresh = DownloadToFile(c, "big.bin", dir / "new/big.bin");
  ASSERT_FALSE(fresh.has_value());
  // List is empty both for an empty directory and for an absent one, so this rules out leftover
  // files but leaves open whether "new" was created.
  EXPECT_TRUE(List(dir / "new").empty());
}

TEST(DownloadToFileTest, LargeBodyArrivesIntactAcrossWriteBlocks) {
  // 5 MiB plus 12345 is 5,255,225 bytes. The length is odd, so no even block size divides it and a
  // shorter last block has to be written too.
  std::string body(5 * 1024 * 1024 + 12345, '\0');
  // The fixed seed gives the same bytes on every run. Random content also shows blocks that are
  // swapped or repeated, which a uniform fill would hide.
  std::mt19937 rng(7);
  for (char& ch : body) ch = static_cast<char>(rng());
  StubServer server;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/slide.svs", Bytes(body));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  auto n = DownloadToFile(c, "slide.svs", dir / "slide.svs");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, static_cast<std::int64_t>(body.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(ReadAll(dir / "slide.svs") == body);
}

TEST(DownloadToFileTest, EmptyBodyGivesAnEmptyFile) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/empty", Bytes(""));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  // The stale file makes the difference visible between writing an empty file and writing nothing
  // at all. A count of 0 is a success here, not an error.
  WriteAll(dir / "empty", "stale");
  auto n = DownloadToFile(c, "empty", dir / "empty");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(ReadAll(dir / "empty"), "");
}

TEST(DownloadToFileTest, UnusableDestinationsFailAndLeaveNothingBehind) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/downloadcenter/download/a", Bytes("abc"));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  ::mkdir((dir / "isdir").c_str(), 0755);
  WriteAll(dir / "isdir/keep", "k");
  WriteAll(dir / "file", "f");
  struct Case {
    std::string dest;
    std::string error;
  };
  // Each destination fails at another step, named by the first word of its message. A directory is
  // only noticed when the finished file is renamed onto it; a regular file used as parent stops
  // the mkdir; a trailing slash leaves no file name to open.
  const Case cases[] = {
      {dir / "isdir", "rename " + (dir / "isdir") + ": is a directory"},
      {dir / "file/below", "mkdir " + (dir / "file") + ": not a directory"},
      {dir / "isdir/", "open " + (dir / "isdir/") + ": is a directory"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.dest);
    auto n = DownloadToFile(c, "a", cs.dest);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message, cs.error);
  }
  // The extra parentheses keep the comma in the braced list from splitting the macro's arguments;
  // the one-element lists do without. Finding just the two original names shows that failed
  // attempts clean up after themselves.
  EXPECT_EQ(List(dir.Path()), (std::vector<std::string>{"file", "isdir"}));
  EXPECT_EQ(List(dir / "isdir"), std::vector<std::string>{"keep"});
  EXPECT_EQ(ReadAll(dir / "file"), "f");
}

TEST(DownloadBinaryTest, QueryAndFile) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/export/x", Bytes("PK"));
  server.On("GET", "/api/v1/webconsole/export/y", Bytes("PK2"));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  ASSERT_TRUE(DownloadBinary(c, "/api/v1/webconsole/export/x",
                             {{"b", "2"}, {"a", "x y&z"}, {"empty", ""}}, dir / "x.zip"));
  // This path brings its own query, so the parameters must be joined with & and not with a second
  // question mark.
  ASSERT_TRUE(DownloadBinary(c, "/api/v1/webconsole/export/y?fixed=1", {{"k", "v"}}, dir / "y"));
  ASSERT_TRUE(DownloadBinary(c, "/api/v1/webconsole/export/y", {}, dir / "z"));
  EXPECT_EQ(ReadAll(dir / "x.zip"), "PK");
  EXPECT_EQ(ReadAll(dir / "y"), "PK2");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Parameters are sorted by name, a space becomes +, & becomes %26, and the parameter with the
  // empty value is left out entirely.
  EXPECT_EQ(reqs[0].rawTarget, "/api/v1/webconsole/export/x?a=x+y%26z&b=2");
  EXPECT_EQ(reqs[1].rawTarget, "/api/v1/webconsole/export/y?fixed=1&k=v");
  // With no parameters there is no trailing question mark either.
  EXPECT_EQ(reqs[2].rawTarget, "/api/v1/webconsole/export/y");
}

TEST(DownloadBinaryTest, ErrorReplyCarriesStatusAndBodyAndCreatesNoFile) {
  StubServer server;
  StubReply notFound;
  notFound.status = 404;
  notFound.body = R"({"msg":"文件不存在"})";
  server.On("GET", "/api/v1/webconsole/export/x", notFound);
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  auto st = DownloadBinary(c, "/api/v1/webconsole/export/x", {}, dir / "out/x.zip");
  ASSERT_FALSE(st.has_value());
  // Unlike DownloadToFile, which reports the bare status, DownloadBinary appends the reply body,
  // so the server's own explanation reaches the user.
  EXPECT_EQ(st.error().message, R"(下载失败 (HTTP 404): {"msg":"文件不存在"})");
  EXPECT_TRUE(List(dir.Path()).empty());
}

TEST(DownloadRawTest, NoQueryNoBody) {
  StubServer server;
  // The \x01 escape ends at the p, which is no hex digit, so the body holds one control byte
  // between the two words.
  StubReply reply = Bytes("raw\x01payload");
  reply.headers = {{"Content-Disposition", "attachment; filename=\"r.bin\""}};
  server.On("GET", "/api/v1/webconsole/raw", reply);
  MapEnv env;
  // No credentials are configured, which is why the Authorization header must be absent further
  // down.
  Client c(DownloadConfig(server, false), env);
  auto got = DownloadRaw(c, "GET", "/api/v1/webconsole/raw", std::nullopt, {});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->body, "raw\x01payload");
  // The names are asked for in different letter case from how they were set, since header lookup
  // must ignore case.
  EXPECT_EQ(FindHeader(got->headers, "content-disposition"), "attachment; filename=\"r.bin\"");
  EXPECT_EQ(FindHeader(got->headers, "Content-Type"), "application/octet-stream");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].rawTarget, "/api/v1/webconsole/raw");
  // nullopt means no body, and then no content type may be announced.
  EXPECT_FALSE(reqs[0].HasHeader("Content-Type"));
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  EXPECT_EQ(reqs[0].body, "");
}

TEST(DownloadRawTest, JsonBodyAndQuery) {
  StubServer server;
  server.On("POST", "/api/v1/webconsole/export", Bytes("ok"));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  Json body = {{"z", 1}, {"a", "<b>"}};
  auto got = DownloadRaw(c, "POST", "/api/v1/webconsole/export", body, {{"fmt", "xlsx"}});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].rawTarget, "/api/v1/webconsole/export?fmt=xlsx");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"a":"\u003cb\u003e","z":1})");
}

TEST(DownloadRawTest, Failures) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/raw", Bytes("boom", 500));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  auto bad = DownloadRaw(c, "GET", "/api/v1/webconsole/raw", std::nullopt, {});
  ASSERT_FALSE(bad.has_value());
  // The message has the status and the body, but its opening words differ from those of
  // DownloadBinary.
  EXPECT_EQ(bad.error().message, "请求失败 (HTTP 500): boom");

  struct Case {
    double value;
    const char* error;
  };
  // JSON has no notation for NaN or the infinities, so the body cannot be encoded and the call
  // must fail before sending.
  for (Case cs : {Case{std::nan(""), "序列化请求体失败: json: unsupported value: NaN"},
                  Case{HUGE_VAL, "序列化请求体失败: json: unsupported value: +Inf"},
                  Case{-HUGE_VAL, "序列化请求体失败: json: unsupported value: -Inf"}}) {
    // The bad number sits inside a nested list, so a check of the top-level values alone would
    // miss it.
    Json invalid = {{"list", {1, cs.value}}};
    auto unencodable = DownloadRaw(c, "POST", "/api/v1/webconsole/raw", invalid, {});
    ASSERT_FALSE(unencodable.has_value());
    EXPECT_EQ(unencodable.error().message, cs.error);
  }
  EXPECT_EQ(server.Requests().size(), 1u);  // only the first call reached the server
}

TEST(DownloadPyBridgeXmlTest, PathFileAndErrors) {
  StubServer server;
  server.On("GET", "/api/v1/webconsole/project/pybridge/download/M 1/T1", Bytes("<xml/>"));
  server.On("GET", "/api/v1/webconsole/project/pybridge/download/M1/missing", Bytes("gone", 404));
  MapEnv env;
  Client c(DownloadConfig(server), env);
  ScratchDir dir;
  // The two ids become separate path segments, each escaped by itself: "M 1" arrives as M%201
  // while the slash before T1 stays a slash.
  auto n = DownloadPyBridgeXml(c, "M 1", "T1", dir / "xml/t1.xml");
  ASSERT_TRUE(n.has_value()) << n.error().message;
  EXPECT_EQ(*n, 6);
  EXPECT_EQ(ReadAll(dir / "xml/t1.xml"), "<xml/>");

  auto missing = DownloadPyBridgeXml(c, "M1", "missing", dir / "m.xml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "HTTP 404");
  EXPECT_FALSE(Exists(dir / "m.xml"));

  // Ids go through the same dot-segment check as centre paths and give the same message.
  auto escaped = DownloadPyBridgeXml(c, "..", "T1", dir / "e.xml");
  ASSERT_FALSE(escaped.has_value());
  EXPECT_EQ(escaped.error().message, "无效的路径参数: \"..\"");

  auto reqs = server.Requests();
  // Two, not three: the refused ".." never reached the server.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].rawTarget, "/api/v1/webconsole/project/pybridge/download/M%201/T1");
}

}  // namespace
}  // namespace kelbar::client::download_test
