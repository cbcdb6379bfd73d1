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
#include "cmd/row_cases.h"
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

// Every member name the renderers read, each holding the hostile text.
const char* const kMemberNames = R"(
    Authorization COMPLETED Cookie DELETE DISABLED DRAFT ENABLED ExamineID FollowID GET GiB 
    HEAD HTTP_PROXY ID KEL_API_KEY KEL_PRIVATE_HOST KiB Location MiB PATCH POST PUBLISHED PUT 
    PathologyID PiB QueueID ScaleUUID SeriesInstanceUID StudyInstanceUID TRAINING TaskID TiB 
    UUID VISIT activityCategory allocations annotate annotatorIds annotators apiKey assetIds 
    assetType assetTypes bannertitle basic batch bigquery block body bq business businessCode 
    button caseCode cases categories category categoryCode categoryId categoryName cda cert 
    checked class classCode classId classify code collection collectionId color colorHex 
    columnName commit completeDocuments concurrency config confirmed content contentMd 
    contentUrl createDate createTime creatorId ctcaeGrade current data dataType dataUnit 
    datatype date dcm delete departCode departName department deptId desc description detail 
    details dhInstanceId dicom dimension div documentCode documentName documentTypeCode docx 
    download effectiveTime eform email end endTime englishTitle error event eventDate 
    eventName eventOutcome exam examTypeCode examinations examine examineDate examineId 
    examineName examineType examineTypeCode examineTypeName experiment experimentId 
    expression false features fieldType fields file filter filterId follow followDate 
    followId followStatus followType formCode formDataId formId formName formType format 
    geometry googleQuery groupName gtdb history host http http_proxy hybrid id image 
    imageType imaging import includeOcr incremental infer instance instanceCode instances 
    interval intervalCode isDefault isRequired item itemId itemTitle items json kb_token 
    kelbar key keyword labelpage ledgerKey level limit list login loginType logout main 
    mainType manual markdown maximum me media metadata minimum modalities modality mode model 
    modelCode modelId modelType models module moduleCode moduleId moduleTitle moduleType 
    modulecode modulename msg name names newVersion newline node nodeId null nullable 
    numberOfInstances ocr offline opStage operation operationId opsTage order orderString out 
    output pacs page pageSize pages pagetitle paper_ params password path pathology 
    pathologyNumber pathologyType patient patientID patientIndex patientName 
    patientsCertificate patientsID patientsName phone png prefix priority project projectId 
    projectLevel projectType prompt proxy publish purge queue queueId realName reason records 
    referenceRange reset resume retries retry reviewer reviewerId reviewerIds reviewers root 
    runMode running samplingTime save scale scaleCode scaleId scaleName scaleType schema 
    schemaId schemaType series seriesCode seriesDescription seriesInstanceUID 
    seriesInstanceUid seriesNumber session sessionId showOrder size solution solutionId sop 
    sopInstanceUid sopInstanceUids sourceType start startTime state status studies study 
    studyCode studyDate studyInstanceUID studyInstanceUid submit suffix summary survival 
    svsUrl tableName tag tagName task taskId tasks test text time timeout times title token 
    total totalDocuments true ts type types unit unpublish user userCode userID userName 
    userPhone userType username users uuid verify version versionNo video videoType watch 
    window windowId windowTitle workUnit wsi xxxxx yes 
)";

// Splits the name list at spaces and newlines and gives each name the same hostile text. A member
// that a renderer begins to read must be added to the list, or its output is tested without any
// hostile content. A repeated name merely assigns the same value again.
Json HostileRecord() {
  Json record = Json::object();
  std::string names = kMemberNames;
  size_t at = 0;
  while (at < names.size()) {
    size_t end = names.find_first_of(" \n", at);
    // Without this, a last word with no separator after it would leave end at npos. Set to the
    // size, the word is taken whole and the next start lies past the end, which stops the loop.
    if (end == std::string::npos) end = names.size();
    // Neighbouring separators, such as the space before a line break or the indentation, give end
    // == at. Skipping them keeps an empty member name out of the record.
    if (end > at) record[names.substr(at, end - at)] = kHostile;
    at = end + 1;
  }
  return record;
}

// A text shown with every byte visible.
std::string Shown(const std::string& s) {
  return Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The places where a foreign control character shows, or "" when none
// does. Our own erase "\r ESC [K" ends a progress note; a carriage return
// is allowed only where it ends a line.
std::string ForeignControls(std::string s) {
  // The four bytes become a newline instead of vanishing, so that a carriage return just before
  // them still ends a line: "...\r\r\x1b[K✓" turns into "...\r\n✓" and passes. An erase without
  // the carriage return in front stays in the text and is reported.
  for (size_t at; (at = s.find("\r\x1b[K")) != std::string::npos;) s.replace(at, 4, "\n");
  std::string found;
  for (size_t i = 0; i < s.size();) {
    // Whole characters are examined, not bytes. The check mark ✓ is E2 9C 93, and its last two
    // bytes would look like C1 controls if taken singly. A lone 9B byte is reported as invalid,
    // and a properly encoded U+009B by its code point.
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    const char32_t c = d.cp;
    // Tab, newline and carriage return are the only characters below 0x20 let through, and the
    // last has a further condition: it must be the final byte or stand directly before a newline.
    // "\rB" is therefore reported, because B would overwrite the start of the line.
    bool bad = !d.valid || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
               (c >= 0x7F && c <= 0x9F) || (c == '\r' && i + 1 < s.size() && s[i + 1] != '\n');
    // The offset counts in the text after the replacement above, so it can be smaller than in the
    // real output. The twelve-byte excerpt may cut a character in half, which Shown tolerates.
    if (bad) found += " at " + std::to_string(i) + ": " + Shown(s.substr(i, 12));
    i += d.len;
  }
  return found;
}

// The replies a hostile server gives.
std::vector<std::pair<std::string, StubReply>> Replies() {
  // This flat record serves both as the outer object's base and as the row inside its lists.
  Json record = HostileRecord();
  Json nested = record;
  // Under these names a renderer may look for rows, so each holds a list with one flat record,
  // replacing the plain text where the name was already a member. Inside that row the same names
  // keep the hostile text.
  for (const char* key : {"records", "list", "rows", "items", "data", "children", "nodes", "child",
                          "headers", "columns", "content", "result"}) {
    nested[key] = Json::array({record});
  }
  // JSON text has to be UTF-8, so the broken bytes travel in the two plain bodies, here and in the
  // 502 reply, and not in an envelope.
  StubReply raw{.body = kHostile + "\xff\xfe\x9b[2J", .contentType = "text/plain"};
  StubReply error = EnvelopeError(500, 500, kHostile);
  StubReply failed{.status = 502, .body = kHostile + "\xff", .contentType = "text/html"};
  // The names label failures, but the CSV and TSV test also picks replies by "record" and "list",
  // so a renaming must be made there too.
  return {{"record", Envelope(nested)}, {"list", Envelope(Json::array({nested}))},
          {"text", Envelope(kHostile)}, {"raw", raw},
          {"error envelope", error},    {"error body", failed}};
}

// Runs one command line against one reply in a new login and looks only at the two output streams.
// The exit status is not compared, because a command may print such a reply or refuse it, and its
// text must be clean either way.
void ExpectClean(const std::vector<std::string>& argv, const std::string& method,
                 const std::string& path, const std::string& name, const StubReply& reply) {
  SCOPED_TRACE(name);
  LoggedIn env;
  env.server.On(method, path, Optional(reply));
  env.server.AllowUnmatched();
  std::vector<std::string> args;
  // A placeholder is recognised only as an entire argument; one embedded in a longer word would be
  // passed on unchanged. Both lead into the temporary home, so a download or a form file leaves
  // nothing elsewhere.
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
  // Comparing with an empty string, not testing a flag, makes a failure print where each control
  // character was found.
  EXPECT_EQ(ForeignControls(r.out), "") << "stdout: " << Shown(r.out);
  EXPECT_EQ(ForeignControls(r.err), "") << "stderr: " << Shown(r.err);
}

TEST(HostileTextTest, TheCheckFindsWhatItLooksFor) {
  // The three texts that must be caught cover the full mixture, a lone byte that is not valid
  // UTF-8, and a C1 control encoded correctly. Were the detector to go blind, all the other tests
  // here would pass without proving anything.
  EXPECT_NE(ForeignControls(kHostile), "");
  EXPECT_NE(ForeignControls("a\x9b"), "");
  EXPECT_NE(ForeignControls("a\u0085b"), "");
  // A progress note wiped by our own erase, a tab and a line ending in "\r\n" are legitimate
  // output and must not be reported.
  EXPECT_EQ(ForeignControls("正在查询...\r\r\x1b[K✓ 好\tx\r\n"), "");
}

// One test per group, so that the groups run side by side.
struct RowGroup {
  // Becomes the suffix of the test's name, so it must be unique and consist of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  // Held as a function, so the case table is fetched when the test runs and not when the suite is
  // registered.
  const cmd::row::samples::RowCases& (*cases)();
};

class HostileRowTest : public ::testing::TestWithParam<RowGroup> {};

TEST_P(HostileRowTest, NoRowPrintsForeignControls) {
  const auto replies = Replies();
  for (const auto& [key, c] : GetParam().cases()) {
    SCOPED_TRACE(key);
    // Only the group word is taken from the key. The command word and its arguments come from
    // c.line, so adding the whole key would repeat the command.
    std::vector<std::string> argv = {key.substr(0, key.find(' '))};
    argv.insert(argv.end(), c.line.begin(), c.line.end());
    for (const auto& [name, reply] : replies) ExpectClean(argv, c.method, c.path, name, reply);
  }
}

namespace samples = cmd::row::samples;
// A group missing from this list is not run by the test above, and nothing reports the gap, so a
// new table needs an entry. The last argument names each test after its group in place of a bare
// index.
INSTANTIATE_TEST_SUITE_P(
    EveryTable, HostileRowTest,
    ::testing::Values(
        RowGroup{"examine", &samples::ExamineRowCases}, RowGroup{"gtdb", &samples::GtdbRowCases},
        RowGroup{"task", &samples::TaskRowCases}, RowGroup{"eform", &samples::EformRowCases},
        RowGroup{"bigquery", &samples::BigQueryRowCases},
        RowGroup{"queue", &samples::QueueRowCases}, RowGroup{"event", &samples::EventRowCases},
        RowGroup{"scale", &samples::ScaleRowCases}, RowGroup{"follow", &samples::FollowRowCases},
        RowGroup{"media", &samples::MediaRowCases}, RowGroup{"cda", &samples::CdaRowCases},
        RowGroup{"annotate", &samples::AnnotateRowCases},
        RowGroup{"imaging", &samples::ImagingRowCases},
        RowGroup{"experiment", &samples::ExperimentRowCases},
        RowGroup{"infer", &samples::InferRowCases}),
    [](const ::testing::TestParamInfo<RowGroup>& info) { return std::string(info.param.name); });

// A table as CSV or TSV: the cells whole, and still no foreign control
// (a lone carriage return in a cell included), for every row that prints
// one table and the hand-written table commands.
TEST(HostileTextTest, NoTableAsCsvOrTsvPrintsForeignControls) {
  // Each entry pairs a command line with the method and path it requests. The hand-written
  // commands are listed here directly, and rows from the tables are added below.
  std::vector<std::pair<std::vector<std::string>, std::pair<std::string, std::string>>> lines = {
      {{"module", "list"}, {"GET", "/api/v1/webconsole/study/mymodulelist"}},
      {{"sop", "windows", "M1"}, {"GET", "/api/v1/webconsole/follow/windows/M1"}},
      {{"sop", "list", "M1"}, {"POST", "/api/v1/webconsole/follow/sop/module/M1"}},
  };
  std::set<std::string> tables;
  for (const cmd::row::Table* table : cmd::row::AllTables()) {
    for (const cmd::row::Row& row : cmd::row::RowsOf(*table)) {
      // The row's use is cut at its first space, which drops any argument text after the command
      // word. What remains, behind the group word, has the same form as the keys of the sample
      // cases, which are looked up in this set.
      if (row.oneTable) tables.insert(table->use + " " + row.use.substr(0, row.use.find(' ')));
    }
  }
  for (const auto* list :
       {&cmd::row::samples::ExamineRowCases(), &cmd::row::samples::TaskRowCases(),
        &cmd::row::samples::EformRowCases(), &cmd::row::samples::BigQueryRowCases(),
        &cmd::row::samples::QueueRowCases(), &cmd::row::samples::EventRowCases(),
        &cmd::row::samples::ScaleRowCases(), &cmd::row::samples::FollowRowCases(),
        &cmd::row::samples::MediaRowCases(), &cmd::row::samples::CdaRowCases()}) {
    for (const auto& [key, c] : *list) {
      if (!tables.contains(key)) continue;
      std::vector<std::string> argv = {key.substr(0, key.find(' '))};
      for (const auto& w : c.line) {
        // The format flag is added later, so a sample's own --json is left out to keep the line
        // asking for one format.
        if (w != "--json") argv.push_back(w);
      }
      lines.push_back({argv, {c.method, c.path}});
    }
  }
  // Three lines are hand-written, so at least 17 must come from the tables. If the keys stopped
  // matching, the loops would otherwise pass after checking almost nothing.
  EXPECT_GE(lines.size(), 20u);
  const auto replies = Replies();
  for (const auto& [line, request] : lines) {
    SCOPED_TRACE(line[0] + " " + line[1]);
    for (const char* format : {"--csv", "--tsv"}) {
      // A fresh copy for each format, or the --tsv run would still carry --csv.
      auto argv = line;
      argv.push_back(format);
      for (const auto& [name, reply] : replies) {
        // Only the two replies with structured data are used here; the text and error replies are
        // left to the other tests.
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
      // Collects the paged rows under the same kind of key as the table test, group word and
      // command word.
      if (row.paging) paged.insert(table->use + " " + row.use.substr(0, row.use.find(' ')));
    }
  }
  int walked = 0;
  for (const auto* list :
       {&cmd::row::samples::GtdbRowCases(), &cmd::row::samples::AnnotateRowCases(),
        &cmd::row::samples::ImagingRowCases(), &cmd::row::samples::ExperimentRowCases(),
        &cmd::row::samples::InferRowCases()}) {
    for (const auto& [key, c] : *list) {
      if (!paged.contains(key)) continue;
      SCOPED_TRACE(key);
      ++walked;
      std::vector<std::string> argv = {key.substr(0, key.find(' '))};
      argv.insert(argv.end(), c.line.begin(), c.line.end());
      argv.push_back("--all");
      for (const auto& [name, reply] : Replies()) ExpectClean(argv, c.method, c.path, name, reply);
    }
  }
  // Counts rows, not runs: ten rows with six replies each make 60 runs. The floor catches a key
  // mismatch that would skip every row.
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
  // Six commands with six replies each give 36 runs. The trace reads the first two words, so a new
  // case needs at least two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    for (const auto& [name, reply] : Replies()) ExpectClean(c.argv, c.method, c.path, name, reply);
  }
}

}  // namespace
}  // namespace kelbar::testing
