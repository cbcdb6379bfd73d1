/*
 * Exercises the import ledger: one JSONL file per key under the home directory, where each line is
 * a record and the last line for a key decides its state. Most tests write a file by hand, load it
 * through a fresh Ledger and look at its entries, or append and compact and then compare the bytes
 * left on disk. A replacement for write(2) lets one test see how records are cut into writes. The
 * fixture gives every LedgerTest its own home through the environment object it passes in, so the
 * user's real ledgers are not touched.
 */
#include "importer/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "importer/ledger_line.h"
#include "importer/support.h"

// Every write(2) of this process goes through here, so that a test can see
// how a record reached its file: how many writes, with which bytes.
namespace {
// Off except while a test is watching, so that the output of gtest and the writing of test files
// are not collected.
std::atomic<bool> gRecordWrites{false};
// Guards gWrites only; the flag above is atomic, so write() can test it without taking the lock.
std::mutex gWritesMu;
// In the order the writes finished. The file is the name the kernel gives for the descriptor, with
// symbolic links resolved, so compare it with a canonical path.
std::vector<std::pair<std::string, std::string>> gWrites;  // file, bytes
}  // namespace

// A definition in the program is found before the one of the C library, provided the caller's
// reference to write is resolved by the linker; extern "C" keeps the plain symbol name this needs.
// The work goes through syscall(), because calling write() here would recurse without end.
extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  const ssize_t sent = syscall(SYS_write, fd, buf, n);
  // Failed calls are not recorded, and for a short write only the bytes the kernel took, so the
  // list shows what really reached the file.
  if (gRecordWrites.load() && sent >= 0) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink() does not terminate the buffer, so the name is built from the returned length. On
    // failure that is -1, and the write is recorded under an empty name.
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    std::lock_guard lock(gWritesMu);
    gWrites.emplace_back(std::string(target, len > 0 ? static_cast<size_t>(len) : 0),
                         std::string(static_cast<const char*>(buf), static_cast<size_t>(sent)));
  }
  return sent;
}

namespace kelbar::importer {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

// Gives each test an empty home directory and an environment that points to it. The helpers reach
// the file without going through Ledger, so a test can check the class against the bytes on disk.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() replaces the six X in place, which is why home_ is taken from tmpl only after the
    // call.
    std::string tmpl = stdfs::temp_directory_path().string() + "/ledger-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    env_.Set("HOME", home_);
    env_.Set("KEL_CONFIG_DIR", home_ + "/cfg");
    // File modes depend on the umask of the shell that started the tests; fixing it makes the
    // check for 0644 below repeatable.
    umask(022);
  }
  void TearDown() override { stdfs::remove_all(home_); }

  std::string Dir() const { return home_ + "/.kelbar/ledger"; }
  std::string PathOf(const std::string& key) const { return Dir() + "/" + key + ".jsonl"; }
  // Replaces the whole file. The stream is a temporary, closed at the end of the statement, so the
  // content is in the file before the next statement loads it.
  void Write(const std::string& key, const std::string& content) const {
    stdfs::create_directories(Dir());
    std::ofstream(PathOf(key), std::ios::binary | std::ios::trunc) << content;
  }
  // A file that is missing or cannot be opened reads as an empty string, so check existence
  // separately where the difference matters.
  std::string Read(const std::string& key) const {
    std::ifstream f(PathOf(key), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Uses EXPECT rather than ASSERT because a failing ASSERT returns without a value, which a
  // function returning a Ledger does not allow.
  Ledger Loaded(const std::string& key) const {
    Ledger l = NewLedger(key, env_);
    EXPECT_TRUE(l.Load().has_value());
    return l;
  }

  std::string home_;
  MapEnv env_;
};

// Replaces every "ts" value by TS after checking its RFC 3339 form.
std::string MaskTimestamps(const std::string& text) {
  // A timestamp of another form is left as it is and makes the comparison that follows fail. Short
  // hand-written values such as "1" also stay, which tells old lines from appended ones.
  static const std::regex ts(R"re("ts":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")re");
  return std::regex_replace(text, ts, R"("ts":"TS")");
}

// Nothing but GetLedgerDir has run when the directory is checked, so asking for the path must also
// create it. KEL_CONFIG_DIR is set to a folder that nobody creates, and it must still be absent
// afterwards.
TEST_F(LedgerTest, DirectoryIsUnderHomeAndIgnoresConfigDir) {
  EXPECT_EQ(GetLedgerDir(env_), home_ + "/.kelbar/ledger");
  EXPECT_TRUE(stdfs::is_directory(Dir()));
  EXPECT_FALSE(stdfs::exists(home_ + "/cfg"));
  Ledger l = NewLedger("abc", env_);
  EXPECT_EQ(l.key(), "abc");
  EXPECT_EQ(l.file(), PathOf("abc"));
}

// Loading a ledger that does not exist yet succeeds and must not create its file either.
TEST_F(LedgerTest, MissingFileLoadsAsEmpty) {
  Ledger l = Loaded("none");
  auto s = l.Stats();
  EXPECT_EQ(l.entries().size(), 0u);
  EXPECT_EQ(s.ok + s.fail + s.unknown, 0u);
  EXPECT_FALSE(stdfs::exists(PathOf("none")));
}

// Of the lines with text only t1, t4 and t5 count: t2 has an empty key, t3 has none and one line
// is not JSON. The spaces around t4 and the carriage return after t1 must not spoil their records,
// and t5 is whole although no line feed ends it.
TEST_F(LedgerTest, LoadSkipsBlankCrlfBrokenAndKeylessLines) {
  Write(
      "k",
      "\n"
      R"({"ts":"t1","key":"patient:a","state":"ok","data":{"patientIndex":"P1","patientsName":"A"}})"
      "\r\n"
      "   \r\n"
      "not json\n"
      R"({"ts":"t2","key":"","state":"ok"})"
      "\n"
      R"({"ts":"t3","state":"ok"})"
      "\n"
      "  "
      R"({"ts":"t4","key":"patient:b","state":"fail","error":"boom"})"
      "  \n"
      R"({"ts":"t5","key":"patient:c","state":"begin"})");
  Ledger l = Loaded("k");
  ASSERT_EQ(l.entries().size(), 3u);
  const LedgerEntry* a = l.Get("patient:a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ts, "t1");
  EXPECT_EQ(a->state, "ok");
  EXPECT_EQ(a->DataJson(), Json::parse(R"({"patientIndex":"P1","patientsName":"A"})"));
  EXPECT_EQ(a->DataString("patientIndex"), "P1");
  const LedgerEntry* b = l.Get("patient:b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->state, "fail");
  EXPECT_EQ(b->error, "boom");
  EXPECT_EQ(b->data, "");
  ASSERT_NE(l.Get("patient:c"), nullptr);
  EXPECT_EQ(l.Get("patient:c")->state, "begin");
}

// Nesting far beyond the limit would overflow the stack of the writer that
// compacts the ledger: such a line is skipped like any undecodable one, on
// the fast path and the slow one alike.
TEST_F(LedgerTest, LinesNestedBeyondTheLimitAreSkipped) {
  // Both deep lines are about 120 KB, far below the 64 MiB limit for a line, so their nesting is
  // what gets them refused. The second puts data before state, which is not the order Append
  // writes.
  const int deep = 60000;
  std::string data = std::string(deep, '[') + std::string(deep, ']');
  Write("k", R"({"ts":"t1","key":"patient:deep","state":"ok","data":{"x":)" + data + "}}\n" +
                 R"({"ts":"t1","key":"patient:deep2","data":{"x":)" + data + R"(},"state":"ok"})" +
                 "\n" + R"({"ts":"t2","key":"patient:ok","state":"ok"})" + "\n");
  Ledger l = Loaded("k");
  ASSERT_EQ(l.entries().size(), 1u);
  EXPECT_NE(l.Get("patient:ok"), nullptr);
}

// States have no rank: a begin after an ok makes the key open again, and an unknown state replaces
// a known one. The line for patient:y in between shows that the two lines need not be neighbours;
// three lines give two entries, and ts "3" shows that the newer line's timestamp is taken along.
TEST_F(LedgerTest, LastLineForAKeyWins) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok", "begin"}, {"begin", "ok"}, {"fail", "ok"}, {"ok", "fail"}, {"ok", "weird"}};
  for (const auto& [first, second] : cases) {
    Write("k", R"({"ts":"1","key":"patient:x","state":")" + first + "\"}\n" +
                   R"({"ts":"2","key":"patient:y","state":"ok"})" + "\n" +
                   R"({"ts":"3","key":"patient:x","state":")" + second + "\"}\n");
    Ledger l = Loaded("k");
    ASSERT_NE(l.Get("patient:x"), nullptr);
    EXPECT_EQ(l.Get("patient:x")->state, second) << first << " then " << second;
    EXPECT_EQ(l.Get("patient:x")->ts, "3");
    EXPECT_EQ(l.entries().size(), 2u);
  }
}

// The fast scanner and the full parser must agree on every line: these are
// the lines a hand edit or another writer may leave behind.
TEST(LedgerLineTest, DecodesExactlyWhatAJsonParserAccepts) {
  // The expected data is compared as parsed JSON, so the order of members and the spacing do not
  // matter.
  struct Case {
    std::string line;
    std::string key, state, error, data;  // data as JSON text ("" = none)
  };
  // Fields may come in any order, with spaces, escapes or unknown members. Data that is null or {}
  // counts as no data, and a null error as an empty one.
  const std::vector<Case> cases = {
      {R"({"ts":"t","key":"patient:张三","state":"ok","data":{"patientIndex":"P1","patientsName":"张三"}})",
       "patient:张三", "ok", "", R"({"patientIndex":"P1","patientsName":"张三"})"},
      {R"({"ts":"t","key":"patient:\u003cx\u003e","state":"ok"})", "patient:<x>", "ok", "", ""},
      {R"({ "ts" : "t" , "key":"k",  "state":"ok" })", "k", "ok", "", ""},
      {R"({"state":"fail","error":"e","key":"k","ts":"t"})", "k", "fail", "e", ""},
      {R"({"ts":"t","key":"k","state":"ok","data":{"b":[1,-2.5,{"c":null}],"a":true}})", "k", "ok",
       "", R"({"a":true,"b":[1,-2.5,{"c":null}]})"},
      {R"({"ts":"t","key":"k","state":"ok","data":{"n":1e3}})", "k", "ok", "", R"({"n":1000.0})"},
      {R"({"ts":"t","key":"k","state":"ok","data":{}})", "k", "ok", "", ""},
      {R"({"ts":"t","key":"k","state":"ok","data":null,"error":null})", "k", "ok", "", ""},
      {R"({"ts":"t","key":"k","state":"ok","extra":[1,2]})", "k", "ok", "", ""},
  };
  // Each line breaks one rule: a number too large for a double, a leading zero, data that is no
  // object, a ts that is no string, text after the object, a missing end, bytes that are not UTF-8
  // (a stray 0xff, then an encoded surrogate), a raw tab in a string, and an array at the top.
  const std::vector<std::string> rejected = {
      R"({"ts":"t","key":"k","state":"ok","data":{"n":1e400}})",
      R"({"ts":"t","key":"k","state":"ok","data":{"n":01}})",
      R"({"ts":"t","key":"k","state":"ok","data":[1]})",
      R"({"ts":"t","key":"k","state":"ok","data":"x"})",
      R"({"ts":1,"key":"k","state":"ok"})",
      R"({"ts":"t","key":"k","state":"ok"}x)",
      R"({"ts":"t","key":"k","state":"ok")",
      R"({"ts":"t","key":"k","state":"ok","data":{"a":"x)",
      "{\"ts\":\"t\",\"key\":\"k\xff\",\"state\":\"ok\"}",
      "{\"ts\":\"t\",\"key\":\"k\xed\xa0\x80\",\"state\":\"ok\"}",
      "{\"ts\":\"t\",\"key\":\"a\tb\",\"state\":\"ok\"}",
      R"(["ts","t"])",
  };
  for (const auto& line : rejected) {
    // A new entry and scratch buffer for each line, so that nothing left over from the line before
    // can influence the result.
    LedgerEntry e;
    std::string scratch;
    EXPECT_FALSE(DecodeLedgerLine(line, e, scratch)) << line;
  }
  for (const auto& c : cases) {
    LedgerEntry e;
    std::string scratch;
    ASSERT_TRUE(DecodeLedgerLine(c.line, e, scratch)) << c.line;
    EXPECT_EQ(e.ts, "t") << c.line;
    EXPECT_EQ(e.key, c.key) << c.line;
    EXPECT_EQ(e.state, c.state) << c.line;
    EXPECT_EQ(e.error, c.error) << c.line;
    // Looks at the raw field, because DataJson() returns an empty object for an entry without data
    // and would hide the difference.
    if (c.data.empty()) {
      EXPECT_EQ(e.data, "") << c.line;
    } else {
      EXPECT_EQ(e.DataJson(), Json::parse(c.data)) << c.line;
    }
  }
}

TEST_F(LedgerTest, AppendWritesOneExactLinePerRecord) {
  Ledger l = NewLedger("k", env_);
  ASSERT_TRUE(l.Begin("patient:a", Json()).has_value());
  ASSERT_TRUE(l.Fail("patient:张三", Json{{"patientsName", "张<三"}}, "连接失败 <timeout> & retry")
                  .has_value());
  ASSERT_TRUE(l.Ok("patient:b", Json{{"patientsName", "B"}, {"patientIndex", "P9"}}).has_value());
  EXPECT_EQ(MaskTimestamps(Read("k")),
            R"({"ts":"TS","key":"patient:a","state":"begin"}
{"ts":"TS","key":"patient:张三","state":"fail","data":{"patientsName":"张\u003c三"},"error":"连接失败 \u003ctimeout\u003e \u0026 retry"}
{"ts":"TS","key":"patient:b","state":"ok","data":{"patientIndex":"P9","patientsName":"B"}}
)");
  struct stat st {};
  ASSERT_EQ(stat(PathOf("k").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Stored in memory as written.
  ASSERT_NE(l.Get("patient:张三"), nullptr);
  EXPECT_EQ(l.Get("patient:张三")->error, "连接失败 <timeout> & retry");
  EXPECT_EQ(l.Get("patient:b")->DataString("patientIndex"), "P9");
}

// A record reaches the file in one write of a whole line (after a torn
// last line, with the line feed that ends it in front): a record split
// into the line and then its line feed could be cut between the two.
TEST_F(LedgerTest, EachRecordGoesOutInOneWriteOfAWholeLine) {
  // The file ends in the middle of a record with no line feed, so the first append has to supply
  // one.
  Write("k", R"({"ts":"1","key":"pat)");
  Ledger l = Loaded("k");
  {
    std::lock_guard lock(gWritesMu);
    // Recording was off until now, so this matters when the test runs more than once in a process,
    // as with --gtest_repeat.
    gWrites.clear();
  }
  gRecordWrites = true;
  // The results are kept and checked only after recording is off: an ASSERT that failed in between
  // would leave the test with the flag still set.
  const bool begun = l.Begin("patient:a", Json()).has_value();
  const bool settled = l.Ok("patient:a", Json{{"patientIndex", "P1"}}).has_value();
  gRecordWrites = false;
  ASSERT_TRUE(begun && settled);
  std::vector<std::string> writes;
  {
    std::lock_guard lock(gWritesMu);
    for (const auto& [file, bytes] : gWrites) {
      // The hook stores resolved names, and the temporary directory may itself be a symbolic link.
      // The filter also drops writes to other files.
      if (file == stdfs::weakly_canonical(PathOf("k")).string()) writes.push_back(bytes);
    }
  }
  // One write per record. Only the first starts with a line feed, since after it the file ends in
  // one again.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(MaskTimestamps(writes[0]),
            "\n{\"ts\":\"TS\",\"key\":\"patient:a\",\"state\":\"begin\"}\n");
  EXPECT_EQ(MaskTimestamps(writes[1]),
            "{\"ts\":\"TS\",\"key\":\"patient:a\",\"state\":\"ok\",\"data\":{\"patientIndex\":"
            "\"P1\"}}\n");
}

// POSIX writes the offset in TZ with the opposite sign: CST-8 lies eight hours east of UTC and
// gives +08:00, while 5:30 gives -05:30. The angle brackets allow a zone name with digits and a
// sign. UTC must give Z, not +00:00.
TEST(LedgerClockTest, TimestampsCarryTheLocalOffset) {
  const char* old = std::getenv("TZ");
  // Copied because setenv() below may invalidate the pointer from getenv(); from here on old only
  // tells whether TZ was set.
  std::string saved = old ? old : "";
  const std::vector<std::pair<std::string, std::string>> zones = {
      {"UTC0", "Z"}, {"CST-8", "+08:00"}, {"<-0530>5:30", "-05:30"}};
  for (const auto& [tz, suffix] : zones) {
    setenv("TZ", tz.c_str(), 1);
    // Makes the C library read the changed TZ.
    tzset();
    std::string ts = NowRfc3339();
    EXPECT_TRUE(
        std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)" +
                                        std::string(suffix == "Z" ? "Z" : "[+-]\\d\\d:\\d\\d"))))
        << ts;
    EXPECT_TRUE(ts.ends_with(suffix)) << tz << " gave " << ts;
  }
  // The environment belongs to the whole process, so later tests need it back. A TZ that was not
  // set is removed again, so that the system's zone applies.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Without the extra line feed the new record would be glued to the torn one, and both would be
// lost on the next load. The second ledger reads from disk to prove that patient:b survives; the
// torn piece stays as a line of its own and is skipped.
TEST_F(LedgerTest, AppendAfterATornLastLineStartsAFreshLine) {
  Write("k", R"({"ts":"1","key":"patient:a","state":"ok"})"
             "\n"
             R"({"ts":"2","key":"pat)");
  Ledger l = Loaded("k");
  ASSERT_TRUE(l.Ok("patient:b", Json()).has_value());
  Ledger again = Loaded("k");
  EXPECT_EQ(again.entries().size(), 2u);
  ASSERT_NE(again.Get("patient:b"), nullptr);
  EXPECT_EQ(again.Get("patient:b")->state, "ok");
  EXPECT_EQ(MaskTimestamps(Read("k")), R"({"ts":"1","key":"patient:a","state":"ok"}
{"ts":"2","key":"pat
{"ts":"TS","key":"patient:b","state":"ok"}
)");
}

// A ledger cut at any byte (a crash, a full disk) loads without failing, and
// yields exactly the records whose line was written whole.
TEST_F(LedgerTest, TruncationAtEveryOffsetNeverInventsARecord) {
  struct Rec {
    std::string key, state, error;
    Json data;
  };
  // Six records over three keys, each begun and then settled, so a cut can also fall where a key
  // must still show its earlier begin.
  const std::vector<Rec> recs = {
      {"patient:a", "begin", "", Json{{"patientsName", "A"}}},
      {"patient:a", "ok", "", Json{{"patientIndex", "P1"}, {"patientsName", "A"}}},
      {"patient:李<四>", "begin", "", Json{{"patientsName", "李四"}}},
      {"patient:李<四>", "fail", "超时 & 重试", Json{{"patientsName", "李四"}}},
      {"patient:c", "begin", "", Json()},
      {"patient:c", "ok", "", Json{{"n", 12}, {"list", {1, "x", nullptr}}}},
  };
  Ledger writer = NewLedger("k", env_);
  for (const auto& r : recs)
    ASSERT_TRUE(writer.Append(r.key, r.state, r.data, r.error).has_value());
  const std::string full = Read("k");
  // JSON escapes line feeds inside strings, so a raw one in the file can only be the end of a
  // record.
  std::vector<size_t> lineEnds;  // offset of each record's line feed
  for (size_t i = 0; i < full.size(); ++i) {
    if (full[i] == '\n') lineEnds.push_back(i);
  }
  ASSERT_EQ(lineEnds.size(), recs.size());

  const std::regex tsForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  // The cut is the number of bytes kept, from an empty file up to the whole one.
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    Write("k", full.substr(0, cut));
    Ledger l = NewLedger("k", env_);
    ASSERT_TRUE(l.Load().has_value()) << cut;
    std::map<std::string, const Rec*> expected;
    for (size_t i = 0; i < recs.size(); ++i) {
      // A line whose line feed is at offset 60 fills bytes 0 to 59, so a cut at 60 keeps all of it
      // and loses only the line feed. That record counts, hence <= and not <. Later records
      // overwrite earlier ones of the same key, as loading does.
      if (lineEnds[i] <= cut) expected[recs[i].key] = &recs[i];
    }
    ASSERT_EQ(l.entries().size(), expected.size()) << "cut at " << cut;
    for (const auto& [key, rec] : expected) {
      const LedgerEntry* e = l.Get(key);
      ASSERT_NE(e, nullptr) << key << " cut at " << cut;
      EXPECT_EQ(e->state, rec->state) << cut;
      EXPECT_EQ(e->error, rec->error) << cut;
      // A record written with null data reads back as an empty object.
      EXPECT_EQ(e->DataJson(), rec->data.is_null() ? Json::object() : rec->data) << cut;
      EXPECT_TRUE(std::regex_match(std::string(e->ts), tsForm)) << e->ts;
    }
  }
}

// Lines far longer than one read block, before and after ordinary ones.
TEST_F(LedgerTest, LinesLongerThanAReadBlockLoad) {
  // 9 MiB, still well below the 64 MiB at which a line is refused.
  const std::string big(9 << 20, 'x');
  Write("k", R"({"ts":"1","key":"a","state":"ok"})"
             "\n"
             R"({"ts":"2","key":"b","state":"fail","error":")" +
                 big + "\"}\n" + R"({"ts":"3","key":"c","state":"ok","data":{"v":")" + big +
                 "\"}}");
  Ledger l = Loaded("k");
  ASSERT_EQ(l.entries().size(), 3u);
  EXPECT_EQ(l.Get("b")->error.size(), big.size());
  EXPECT_EQ(l.Get("c")->DataString("v").size(), big.size());
  EXPECT_EQ(l.Get("a")->state, "ok");
}

// States are compared exactly, so "OK" is not ok. Everything but ok and fail is unknown, including
// begin: here begin, paused and OK make three.
TEST_F(LedgerTest, StatsCountsOkFailAndEverythingElse) {
  Write("k", R"({"ts":"1","key":"a","state":"begin"}
{"ts":"1","key":"b","state":"ok"}
{"ts":"1","key":"c","state":"fail","error":"x"}
{"ts":"1","key":"d","state":"paused"}
{"ts":"1","key":"e","state":"OK"}
)");
  auto s = Loaded("k").Stats();
  EXPECT_EQ(s.ok, 1u);
  EXPECT_EQ(s.fail, 1u);
  EXPECT_EQ(s.unknown, 3u);
}

TEST_F(LedgerTest, CompactKeepsEverythingButOpenBegins) {
  // Ten lines over four keys: a ends in begin, b ok, c fail, d an unknown
  // state; superseded and broken lines go too.
  Write("k", R"({"ts":"01","key":"patient:a","state":"begin","data":{"patientsName":"A"}}
{"ts":"02","key":"patient:b","state":"begin","data":{"patientsName":"B"}}
{"ts":"03","key":"patient:b","state":"ok","data":{"patientsName":"B","patientIndex":"PB"}}
{"ts":"04","key":"patient:c","state":"begin"}
{"ts":"05","key":"patient:c","state":"fail","data":{"patientsName":"C<"},"error":"bad & worse"}
{"ts":"06","key":"patient:a","state":"fail","error":"x"}
{"ts":"07","key":"patient:a","state":"begin","data":{"patientsName":"A"}}
not a record
{ "ts": "08", "key": "patient:d", "state": "paused", "data": {"taskId": "T1"} }
{"ts":"09","key":"patient:d","sta
)");
  Ledger l = Loaded("k");
  // The counts are keys, not lines: ten lines hold four keys. Key a is dropped because its last
  // line is a begin, even though an earlier one was a fail, so three remain.
  auto r = l.Compact();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->before, 4u);
  EXPECT_EQ(r->after, 3u);
  // The kept records are written anew in the form Append uses, with their old timestamps: the
  // spaces in the line of patient:d go, and < and & become escapes.
  EXPECT_EQ(
      Read("k"),
      R"({"ts":"03","key":"patient:b","state":"ok","data":{"patientIndex":"PB","patientsName":"B"}}
{"ts":"05","key":"patient:c","state":"fail","data":{"patientsName":"C\u003c"},"error":"bad \u0026 worse"}
{"ts":"08","key":"patient:d","state":"paused","data":{"taskId":"T1"}}
)");
  EXPECT_EQ(l.entries().size(), 4u);  // memory untouched
  // Nothing but the ledger is left in the directory.
  size_t files = 0;
  for (const auto& e : stdfs::directory_iterator(Dir())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// Loading alone leaves the file missing, so it is Compact that creates it.
TEST_F(LedgerTest, CompactWithoutAFileCreatesAnEmptyOne) {
  Ledger l = Loaded("k");
  auto r = l.Compact();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->before, 0u);
  EXPECT_EQ(r->after, 0u);
  ASSERT_TRUE(stdfs::is_regular_file(PathOf("k")));
  EXPECT_EQ(stdfs::file_size(PathOf("k")), 0u);
}

// Load is left out on purpose. If Compact trusted the empty memory of a new ledger, it would
// replace the file with nothing and lose key a.
TEST_F(LedgerTest, CompactLoadsFirstWhenNothingWasLoaded) {
  Write("k", R"({"ts":"1","key":"a","state":"ok"}
{"ts":"2","key":"b","state":"begin"}
)");
  Ledger l = NewLedger("k", env_);
  auto r = l.Compact();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->after, 1u);
  EXPECT_EQ(Read("k"), "{\"ts\":\"1\",\"key\":\"a\",\"state\":\"ok\"}\n");
}

// A ledger that exists but cannot be read must not be replaced by the
// nothing that was loaded from it.
TEST_F(LedgerTest, CompactRefusesALedgerThatCannotBeRead) {
  // A directory in the place of the file fails to read even for root, whom missing read permission
  // would not stop.
  stdfs::create_directories(PathOf("k"));  // exists, but reading it fails
  stdfs::path marker = stdfs::path(PathOf("k")) / "kept";
  std::ofstream(marker) << "x";
  Ledger l = NewLedger("k", env_);
  // The failed load leaves the ledger without entries, and Compact must not take that for an empty
  // ledger.
  EXPECT_FALSE(l.Load().has_value());
  auto r = l.Compact();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find(PathOf("k")), std::string::npos) << r.error().message;
  EXPECT_TRUE(stdfs::exists(marker));
}

// Only a regular file is read, and never past its size: a FIFO, a device
// or a file without line feeds neither holds the reader nor fills memory.
TEST_F(LedgerTest, OnlyARegularFileIsReadAndWithinABound) {
  // Opening a FIFO for reading normally waits for a writer, so a careless load would hang here.
  // /dev/zero never ends and /dev/null ends at once, yet the latter is refused too instead of
  // passing for an empty ledger.
  stdfs::create_directories(Dir());
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0644), 0);
  stdfs::create_symlink("/dev/zero", PathOf("zero"));
  stdfs::create_symlink("/dev/null", PathOf("null"));
  for (const std::string key : {"fifo", "zero", "null"}) {
    Ledger l = NewLedger(key, env_);
    auto st = l.Load();
    ASSERT_FALSE(st.has_value()) << key;
    EXPECT_EQ(st.error().message, "read " + PathOf(key) + ": not a regular file");
    EXPECT_TRUE(l.entries().empty());
    EXPECT_FALSE(l.Compact().has_value()) << key;
  }
  // 80 MiB of zeros, no line feed: refused, not read into one line.
  {
    std::ofstream f(PathOf("sparse"), std::ios::binary);
    // One byte written at the last offset makes the file exactly 80 MiB long; the gap before it
    // reads as zeros and takes no disk space where the file system supports holes.
    f.seekp((80 << 20) - 1);
    f.put('\0');
  }
  Ledger sparse = NewLedger("sparse", env_);
  auto st = sparse.Load();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "read " + PathOf("sparse") + ": a line longer than 64 MiB");
}

// One holder of the lock at a time, within a process as between processes;
// it goes with its ledger.
TEST_F(LedgerTest, TheLockHasOneHolderUntilItsLedgerGoes) {
  {
    // The inner block ends the life of this ledger, which is what frees the lock for the one
    // opened after it.
    Ledger first = NewLedger("k", env_);
    ASSERT_TRUE(first.Lock().has_value());
    EXPECT_FALSE(first.Busy());
    Ledger second = NewLedger("k", env_);
    auto st = second.Lock();
    ASSERT_FALSE(st.has_value());
    // Busy tells a lock held by someone else from other failures to lock.
    EXPECT_TRUE(second.Busy());
    EXPECT_EQ(st.error().message, "lock " + PathOf("k") + ": resource temporarily unavailable");
    // Another ledger is another lock.
    EXPECT_TRUE(NewLedger("other", env_).Lock().has_value());
  }
  Ledger again = NewLedger("k", env_);
  EXPECT_TRUE(again.Lock().has_value());
  // Compaction replaces the locked file: the lock is then won on the new
  // one, and is not held by whoever held the old one.
  Write("k", R"({"ts":"1","key":"a","state":"ok"})" "\n");
  ASSERT_TRUE(again.Load().has_value());
  ASSERT_TRUE(again.Compact().has_value());
  EXPECT_TRUE(NewLedger("k", env_).Lock().has_value());
}

// The hashed text is host, module and root joined by "|", and the key is the first 16 hex digits.
// Existing ledgers are found by this key, so a change to the text or to the cleaning of the root
// would orphan them.
TEST(LedgerKeyTest, IsTheSha1PrefixOfHostModuleAndCleanAbsoluteRoot) {
  // printf 'http://h|m1|/data/root' | sha1sum
  EXPECT_EQ(ComputeLedgerKey("http://h", "m1", "/data/root"), "d7e3876ee4096f88");
  // The double slash, the x/.. step and the slash at the end all drop out, leaving /data/root.
  EXPECT_EQ(ComputeLedgerKey("http://h", "m1", "/data//x/../root/"), "d7e3876ee4096f88");
  EXPECT_NE(ComputeLedgerKey("http://other", "m1", "/data/root"), "d7e3876ee4096f88");
  std::string cwd = stdfs::current_path().string();
  // With / as the working directory, the relative data/root stands for /data/root and must give
  // the same key. The directory is restored below because the whole process shares it.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(ComputeLedgerKey("http://h", "m1", "data/root"), "d7e3876ee4096f88");
  EXPECT_EQ(ComputeLedgerKey("http://h", "m1", "./data/./root"), "d7e3876ee4096f88");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(LedgerKeyTest, KeysThatCouldLeaveTheLedgerDirectoryAreRefused) {
  // Dots are allowed, and only the names "." and ".." as a whole are refused; a slash, backslash
  // or NUL is refused anywhere. The last key needs its explicit length, since a plain literal
  // would end at the NUL.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"d7e3876ee4096f88", true},
      {"my.batch-1", true},
      {"..x", true},
      {"x..", true},
      {".", false},
      {"..", false},
      {"../evil", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [key, ok] : cases) {
    auto st = CheckLedgerKey(key);
    EXPECT_EQ(st.has_value(), ok) << key;
    if (!ok) {
      EXPECT_NE(st.error().message.find("ledgerKey"), std::string::npos);
    }
  }
}

// NewLedger itself reports nothing for a bad key; each later operation must fail. From
// .kelbar/ledger the key would lead to .kelbar/evil.jsonl, the path checked at the end.
TEST_F(LedgerTest, ARefusedKeyWritesNothing) {
  Ledger l = NewLedger("../evil", env_);
  EXPECT_FALSE(l.Load().has_value());
  EXPECT_FALSE(l.Begin("patient:a", Json()).has_value());
  EXPECT_FALSE(l.Compact().has_value());
  EXPECT_FALSE(stdfs::exists(home_ + "/.kelbar/evil.jsonl"));
}

}  // namespace
}  // namespace kelbar::importer
