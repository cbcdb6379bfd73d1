// kelbar help TOPIC: the topics are listed in the root's help, each prints
// its text, and what the texts promise holds: every variable kelbar reads is
// named, and the import layout is the one the scan classifies by.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "importer/scan.h"
#include "support/in_process.h"

namespace kelbar::testing {
namespace {

TEST(HelpTopicsTest, TheRootListsTopicsAndHelpPrintsEach) {
  TempHome home;
  RunResult root = RunInProcess(home, {"--help"});
  ASSERT_EQ(root.status, 0);
  EXPECT_NE(
      root.out.find("\nHelp Topics (kelbar help TOPIC):\n  environment kelbar 读取的环境变量\n"
                    "  exit-codes  退出状态及其含义\n"),
      std::string::npos)
      << root.out;
  for (const char* topic : {"environment", "exit-codes", "output", "import"}) {
    SCOPED_TRACE(topic);
    RunResult r = RunInProcess(home, {"help", topic});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_GT(r.out.size(), 100u);
    EXPECT_TRUE(r.out.ends_with("\n"));
  }
  // A word that is neither a command nor a topic is said so.
  RunResult unknown = RunInProcess(home, {"help", "nothing"});
  EXPECT_EQ(unknown.out.rfind("Unknown help topic [`nothing`]\n", 0), 0u) << unknown.out;
}

TEST(HelpTopicsTest, TheEnvironmentAndExitStatusesAreAllThere) {
  TempHome home;
  RunResult env = RunInProcess(home, {"help", "environment"});
  for (const char* name :
       {"KEL_CONFIG_DIR", "KEL_API_KEY", "KELBAR_DEBUG", "HOME", "NO_COLOR", "TERM", "http_proxy",
        "HTTP_PROXY", "KEL_PRIVATE_HOST", "TMPDIR", "~/.kelbar/config.json", "~/.kelbar/ledger/"}) {
    EXPECT_NE(env.out.find(name), std::string::npos) << name;
  }
  RunResult codes = RunInProcess(home, {"help", "exit-codes"});
  for (const char* code : {"0", "1", "130", "143"}) {
    EXPECT_NE(codes.out.find(std::string("\n  ") + code + "\n"), std::string::npos) << code;
  }
}

// Every sub-directory name the topic gives as an example, and every word it
// says a kind's names contain, is classified as the topic says.
TEST(HelpTopicsTest, TheImportLayoutIsTheScansOwn) {
  TempHome home;
  RunResult r = RunInProcess(home, {"help", "import"});
  using Kind = std::vector<importer::MaterialGroup> importer::PatientManifest::*;
  const std::vector<std::pair<std::string, Kind>> kinds = {
      {"documents", &importer::PatientManifest::documents},
      {"dicomStudies", &importer::PatientManifest::dicomStudies},
      {"pathologies", &importer::PatientManifest::pathologies},
      {"videos", &importer::PatientManifest::videos},
      {"images", &importer::PatientManifest::images},
  };
  // "      CT影像/             dicomStudies    (名称含 dicom、pacs 或 影像)"
  const std::regex line(R"(\n +(\S+)/ +(\w+) +\(名称含 ([^)]*)\))");
  size_t seen = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it, ++seen) {
    const std::string example = (*it)[1], kindName = (*it)[2];
    std::string words = (*it)[3];
    Kind kind = nullptr;
    for (const auto& [name, k] : kinds)
      if (name == kindName) kind = k;
    ASSERT_NE(kind, nullptr) << kindName;
    EXPECT_EQ(importer::ClassifySubdir(example), kind) << example;
    for (const std::string sep : {"、", " 或 "}) {
      for (size_t at; (at = words.find(sep)) != std::string::npos;)
        words.replace(at, sep.size(), "|");
    }
    for (size_t start = 0; start <= words.size();) {
      size_t bar = std::min(words.find('|', start), words.size());
      const std::string word = words.substr(start, bar - start);
      EXPECT_EQ(importer::ClassifySubdir(word), kind) << word;
      EXPECT_EQ(importer::ClassifySubdir("X" + word + "Y"), kind) << word;
      start = bar + 1;
    }
  }
  EXPECT_EQ(seen, kinds.size()) << r.out;
  EXPECT_NE(r.out.find("\"dicom_images\" 归入\ndicomStudies"), std::string::npos);
  EXPECT_EQ(importer::ClassifySubdir("dicom_images"), &importer::PatientManifest::dicomStudies);
  EXPECT_EQ(importer::ClassifySubdir("DICOM"), &importer::PatientManifest::dicomStudies);
}

}  // namespace
}  // namespace kelbar::testing
