/*
 * Checks how an import manifest is built, written and read back, from the walk over a directory
 * tree to the choices made when it is applied. One sample manifest serves both the exact JSON
 * comparison and the round trip, so a change to it touches both tests. Tables of small cases pin
 * the decoder's tolerance, the sorting of subdirectories into material lists, the patient file and
 * path cleaning. The scan test builds a real tree with symbolic links in the temporary directory,
 * and the path test changes the working directory for a while.
 */
#include "importer/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "importer/apply.h"
#include "importer/scan.h"
#include "importer/support.h"
#include "json/json_text.h"

namespace kelbar::importer {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

// Mixes filled and empty parts on purpose: text with <, > and &, a group without files, and a
// second patient with little more than a key.
ImportManifest Sample() {
  ImportManifest m;
  m.version = 1;
  m.createdAt = "2026-03-05T14:07:09+08:00";
  m.host = "http://h";
  m.moduleId = "m1";
  m.root = "/data/root";
  m.ledgerKey = "d7e3876ee4096f88";
  // The members are given in reverse of their output order: nlohmann::json keeps object keys
  // sorted, so categoryCode is printed first.
  m.dictionary = Json::array({Json{{"categoryName", "病历 <A>"}, {"categoryCode", "C1"}}});
  PatientManifest p1;
  p1.key = p1.dir = p1.patientsName = "张三";
  p1.patientsID = "MR&1";
  p1.documents.push_back({"Docs", {"a.pdf", "b<1>.pdf"}});
  p1.images.push_back({"pics", {}});
  PatientManifest p2;
  p2.key = p2.dir = "p2";
  m.patients = {p1, p2};
  m.unsupported.push_back({"p2/imaging", kUnsupportedReason});
  return m;
}

TEST(ManifestTest, EncodesMembersInOrderWithEscapesAndNoFinalLineFeed) {
  EXPECT_EQ(EncodeManifest(Sample()), R"({
  "version": 1,
  "createdAt": "2026-03-05T14:07:09+08:00",
  "host": "http://h",
  "moduleId": "m1",
  "root": "/data/root",
  "ledgerKey": "d7e3876ee4096f88",
  "dictionary": [
    {
      "categoryCode": "C1",
      "categoryName": "病历 \u003cA\u003e"
    }
  ],
  "patients": [
    {
      "key": "张三",
      "dir": "张三",
      "patientsName": "张三",
      "patientsID": "MR\u00261",
      "documents": [
        {
          "dir": "Docs",
          "files": [
            "a.pdf",
            "b\u003c1\u003e.pdf"
          ]
        }
      ],
      "dicomStudies": [],
      "pathologies": [],
      "videos": [],
      "images": [
        {
          "dir": "pics",
          "files": null
        }
      ]
    },
    {
      "key": "p2",
      "dir": "p2",
      "documents": [],
      "dicomStudies": [],
      "pathologies": [],
      "videos": [],
      "images": []
    }
  ],
  "unsupported": [
    {
      "path": "p2/imaging",
      "reason": "无法识别的类型子目录"
    }
  ]
})");
}

TEST(ManifestTest, EmptyListsAndDictionaryForms) {
  ImportManifest m;
  m.version = 1;
  // A dictionary that was not set is left out, which differs from one set to null or to an empty
  // list below.
  EXPECT_EQ(EncodeManifest(m), R"({
  "version": 1,
  "createdAt": "",
  "host": "",
  "moduleId": "",
  "root": "",
  "ledgerKey": "",
  "patients": [],
  "unsupported": []
})");
  m.dictionary = Json();  // the request succeeded with a null list
  // The line feed, the two spaces and the comma in the searched text tie the match to a complete
  // member at the top level.
  EXPECT_NE(EncodeManifest(m).find("\n  \"dictionary\": null,\n"), std::string::npos);
  m.dictionary = Json::array();
  EXPECT_NE(EncodeManifest(m).find("\n  \"dictionary\": [],\n"), std::string::npos);
}

// Two values come back from a different form: the null file list as an empty vector, and the
// missing patientsName of the second patient as an empty string.
TEST(ManifestTest, DecodesWhatItEncodes) {
  auto m = DecodeManifest(Json::parse(EncodeManifest(Sample())));
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->version, 1);
  EXPECT_EQ(m->moduleId, "m1");
  EXPECT_EQ(m->ledgerKey, "d7e3876ee4096f88");
  ASSERT_EQ(m->patients.size(), 2u);
  EXPECT_EQ(m->patients[0].key, "张三");
  EXPECT_EQ(m->patients[0].patientsID, "MR&1");
  ASSERT_EQ(m->patients[0].documents.size(), 1u);
  EXPECT_EQ(m->patients[0].documents[0].files, (std::vector<std::string>{"a.pdf", "b<1>.pdf"}));
  EXPECT_TRUE(m->patients[0].images[0].files.empty());
  EXPECT_EQ(m->patients[1].patientsName, "");
  ASSERT_EQ(m->unsupported.size(), 1u);
  EXPECT_EQ(m->unsupported[0].reason, "无法识别的类型子目录");
}

TEST(ManifestTest, ReadingChecksTypesAndToleratesTheRest) {
  struct Case {
    std::string text;
    std::string error;  // empty: decodes; else a text the message holds
    std::string moduleId;
    size_t patients = 0;
  };
  // Missing members, nulls and unknown names are tolerated, and "ModuleID" matches despite its
  // case. A null inside "patients" still counts as a patient, hence 2. A version may be 1e0, which
  // is whole, but not 1.5 or a string. For a wrong type the message must hold the path with its
  // indexes, such as patients[0].documents[0].files[1].
  const std::vector<Case> cases = {
      {R"({})", "", "", 0},
      {R"({"version":1})", "", "", 0},
      {R"({"version":1e0})", "", "", 0},
      {R"(null)", "", "", 0},
      {R"({"moduleId":null,"patients":null,"unsupported":null})", "", "", 0},
      {R"({"moduleId":"m","extra":{"x":[1]},"dictionary":"anything"})", "", "m", 0},
      {R"({"ModuleID":"m"})", "", "m", 0},
      {R"({"patients":[null,{"key":"a"}]})", "", "", 2},
      {R"({"version":"1"})", "version", "", 0},
      {R"({"version":1.5})", "version", "", 0},
      {R"({"moduleId":5})", "moduleId", "", 0},
      {R"({"patients":{}})", "patients", "", 0},
      {R"({"patients":[{"key":1}]})", "patients[0].key", "", 0},
      {R"({"patients":[{"documents":[{"dir":"d","files":["a",2]}]}]})",
       "patients[0].documents[0].files[1]", "", 0},
      {R"({"unsupported":[{"path":true}]})", "unsupported[0].path", "", 0},
      {R"([])", "manifest", "", 0},
  };
  for (const auto& c : cases) {
    // Read the way the commands read it: every number a double.
    auto parsed = jsonfmt::Parse(c.text);
    // Each text has to be valid JSON, so that a refusal further down comes from DecodeManifest and
    // not from the parser.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    auto m = DecodeManifest(*parsed);
    if (!c.error.empty()) {
      ASSERT_FALSE(m.has_value()) << c.text;
      EXPECT_NE(m.error().message.find(c.error), std::string::npos)
          << c.text << " -> " << m.error().message;
      // A refused manifest has no value to look into, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.text << " -> " << m.error().message;
    EXPECT_EQ(m->moduleId, c.moduleId) << c.text;
    EXPECT_EQ(m->patients.size(), c.patients) << c.text;
  }
}

TEST(ManifestTest, LedgerKeyFallsBackToTheComputedOne) {
  ImportManifest m;
  m.moduleId = "m1";
  m.root = "/data/root";
  // The host comes from the argument; the manifest's own host is empty here.
  EXPECT_EQ(ManifestLedgerKey(m, "http://h"), "d7e3876ee4096f88");
  // A stored key wins as it stands, whatever its form, and nothing is computed.
  m.ledgerKey = "hand-edited";
  EXPECT_EQ(ManifestLedgerKey(m, "http://h"), "hand-edited");
}

TEST(ClassifyTest, FirstMatchingRuleByLowercaseSubstring) {
  using L = std::vector<MaterialGroup> PatientManifest::*;
  // The expected value is a pointer to the PatientManifest list that takes the group; nullptr
  // means that no rule matched. Names that fit two rules fix their order: "pacs_docs" goes to
  // documents before PACS is considered, "wsi-video" to pathologies before videos, and
  // "DICOM_images" to dicomStudies before images. "imaging" lacks the full word "image" and
  // matches nothing.
  const std::vector<std::pair<std::string, L>> cases = {
      {"Documents", &PatientManifest::documents},
      {"DICOM_images", &PatientManifest::dicomStudies},
      {"病理图片", &PatientManifest::pathologies},
      {"wsi-video", &PatientManifest::pathologies},
      {"pacs_docs", &PatientManifest::documents},
      {"临床文档", &PatientManifest::documents},
      {"CT影像", &PatientManifest::dicomStudies},
      {"PACS", &PatientManifest::dicomStudies},
      {"Pathology", &PatientManifest::pathologies},
      {"VIDEO", &PatientManifest::videos},
      {"手术视频", &PatientManifest::videos},
      {"Images", &PatientManifest::images},
      {"\xC4\xB0MAGE", &PatientManifest::images},  // U+0130 lowercases to "i"
      {"imaging", nullptr},
      {".hidden", nullptr},
      {"报告", nullptr},
  };
  for (const auto& [name, list] : cases) EXPECT_EQ(ClassifySubdir(name), list) << name;
}

TEST(PatientFileTest, TakesOnlyNonEmptyStrings) {
  struct Case {
    std::string text;
    std::string name, id, cert;
  };
  // A number, null, array or empty string leaves the field as it was, and 12345 is not turned into
  // text. Broken JSON or a top-level array changes nothing and raises no error.
  const std::vector<Case> cases = {
      {R"({"patientsName":"王五","patientsID":"MR1","patientsCertificate":"ID9"})", "王五", "MR1",
       "ID9"},
      {R"({"patientsName":"","patientsID":12345})", "dir", "", ""},
      {R"({"patientsName":null,"patientsCertificate":["x"],"other":"y"})", "dir", "", ""},
      {R"(not json)", "dir", "", ""},
      {R"(["patientsName","x"])", "dir", "", ""},
  };
  for (const auto& c : cases) {
    PatientManifest p;
    // Preset so that a name kept from before can be told from one that was cleared.
    p.patientsName = "dir";
    ApplyPatientFile(c.text, p);
    EXPECT_EQ(p.patientsName, c.name) << c.text;
    EXPECT_EQ(p.patientsID, c.id) << c.text;
    EXPECT_EQ(p.patientsCertificate, c.cert) << c.text;
  }
}

TEST(PathTest, CleanAndAbsolute) {
  // Cleaning works on the text alone. In "a/../.." the first ".." cancels "a" and the second has
  // nothing left to cancel, so it stays; behind a leading "/" it is dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},       {"a/b/", "a/b"}, {"a//b/./c", "a/b/c"}, {"a/../..", ".."},
      {"/../x", "/x"}, {"/", "/"},      {"./", "."},           {"a/b/../../c/", "c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanPath(in), out) << in;
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that run later.
  std::string cwd = stdfs::current_path().string();
  ASSERT_EQ(chdir("/tmp"), 0);
  EXPECT_EQ(*AbsPath("x/../y"), "/tmp/y");
  EXPECT_EQ(*AbsPath(""), "/tmp");
  EXPECT_EQ(*AbsPath("/a/./b/"), "/a/b");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST(ApplyLoopTest, PatientIndexPrefersPatientIndexThenPatientsIndex) {
  EXPECT_EQ(PatientIndexOf(Json{{"patientIndex", "A"}, {"patientsIndex", "B"}}), "A");
  // A value that is not a string counts as missing, so the second name is tried.
  EXPECT_EQ(PatientIndexOf(Json{{"patientIndex", 5}, {"patientsIndex", "B"}}), "B");
  EXPECT_EQ(PatientIndexOf(Json{{"patientsIndex", "B"}}), "B");
  EXPECT_EQ(PatientIndexOf(Json{{"other", "C"}}), "");
  // An array has no named members; the answer is an empty string, not an exception.
  EXPECT_EQ(PatientIndexOf(Json::array()), "");
}

TEST(ApplyLoopTest, LimitTakesAllWhenNotBetweenZeroAndTheCount) {
  ImportManifest m;
  m.patients.resize(5);
  // Pairs of limit and expected count for five patients: 2 takes two, while 0, -1 and 9 take all
  // five.
  const std::vector<std::pair<int, size_t>> cases = {{0, 5}, {-1, 5}, {2, 2}, {5, 5}, {9, 5}};
  for (const auto& [limit, n] : cases) EXPECT_EQ(PatientsToTake(m, limit), n) << limit;
}

// The walk on a real tree with links: a link is never followed and never
// taken for a directory.
TEST(ScanTest, SymbolicLinksAreNotFollowed) {
  // mkdtemp replaces the X characters in place, so root may be built from tmpl only after the
  // call.
  std::string tmpl = stdfs::temp_directory_path().string() + "/scan-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const stdfs::path root = tmpl;
  // Lies beside the root, not inside it, so its files could enter the result only through a link.
  const stdfs::path elsewhere = root.string() + "-elsewhere";
  stdfs::create_directories(elsewhere / "docs");
  std::ofstream(elsewhere / "docs" / "secret.pdf") << "x";
  // "nested" is a real directory inside a material group; it must not show up among the group's
  // files.
  stdfs::create_directories(root / "p1" / "docs" / "nested");
  std::ofstream(root / "p1" / "docs" / "a.pdf") << "x";
  stdfs::create_symlink(elsewhere / "docs" / "secret.pdf", root / "p1" / "docs" / "link.pdf");
  stdfs::create_directory_symlink(elsewhere, root / "p1" / "docs" / "dirlink");
  // The name alone would put this link among the videos, so an empty list proves that its type was
  // looked at.
  stdfs::create_directory_symlink(elsewhere / "docs", root / "p1" / "video");
  stdfs::create_directory_symlink(elsewhere, root / "linked-patient");

  auto scan = RootScan::Open(root.string());
  ASSERT_TRUE(scan.has_value()) << scan.error().message;
  ImportManifest m;
  scan->Walk(m);
  ASSERT_EQ(m.patients.size(), 1u);
  const auto& p = m.patients[0];
  EXPECT_EQ(p.key, "p1");
  ASSERT_EQ(p.documents.size(), 1u);
  // Links inside a group are listed by their own names, even the one that leads to a directory.
  // Nothing from behind them appears, and the names are sorted.
  EXPECT_EQ(p.documents[0].files, (std::vector<std::string>{"a.pdf", "dirlink", "link.pdf"}));
  EXPECT_TRUE(p.videos.empty());
  EXPECT_TRUE(m.unsupported.empty());
  // remove_all deletes a link itself, not its target, which is why the second tree needs its own
  // call.
  stdfs::remove_all(root);
  stdfs::remove_all(elsewhere);
}

TEST(ScanTest, RootThatIsNotADirectoryFails) {
  // Two ways to fail: a path that doesn't exist, and one that names a regular file.
  EXPECT_FALSE(RootScan::Open("/nonexistent/kelbar-root").has_value());
  EXPECT_FALSE(RootScan::Open("/etc/hostname").has_value());
}

}  // namespace
}  // namespace kelbar::importer
