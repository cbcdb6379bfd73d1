// dataset-download --shard and --bag, and dataset-verify: shards that are
// disjoint and together the whole whatever the listing order, bags that an
// independent validator accepts, resume that keeps only files with the
// recorded SHA-256, and the check of a pulled tree with its summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/bagit_check.h"
#include "support/dicom_bytes.h"
#include "support/file_tree.h"
#include "support/in_process.h"
#include "support/logged_in.h"

namespace kelbar::testing {
namespace dataset_bag_test {
namespace {

using nlohmann::json;
namespace fsys = std::filesystem;

const std::string kBase = "/api/v1/webconsole/dataset/imaging/DS1/";

json Page(const json& records, size_t total) {
  return {{"records", records}, {"total", total}, {"current", 1}};
}

enum class Listing { kInOrder, kReversed, kTwoPages };

// Dataset DS1: case C1, study ST1, the given series, each listing
// instances I1 (SOP 1.2.1) and I2 (SOP 1.2.2).
void ServeDataset(LoggedIn& env, std::vector<std::string> series,
                  Listing listing = Listing::kInOrder) {
  env.server.On("GET", kBase + "cases", Envelope(Page({{{"caseCode", "C1"}}}, 1)));
  env.server.On("GET", kBase + "studies", Envelope(Page({{{"studyCode", "ST1"}}}, 1)));
  if (listing == Listing::kReversed) std::reverse(series.begin(), series.end());
  json records = json::array();
  for (const auto& s : series) records.push_back({{"seriesCode", s}});
  if (listing == Listing::kTwoPages) {
    const size_t half = records.size() / 2;
    json first(records.begin(), records.begin() + static_cast<long>(half));
    json second(records.begin() + static_cast<long>(half), records.end());
    env.server.OnSequence(
        "GET", kBase + "series",
        {Envelope(Page(first, records.size())), Envelope(Page(second, records.size()))});
  } else {
    env.server.On("GET", kBase + "series", Envelope(Page(records, records.size())));
  }
  env.server.On("GET", kBase + "instances",
                Optional(Envelope(Page({{{"instanceCode", "I1"}, {"sopInstanceUid", "1.2.1"}},
                                        {{"instanceCode", "I2"}, {"sopInstanceUid", "1.2.2"}}},
                                       2))));
  env.server.On("GET", kBase + "instances/I1/dicom",
                Optional(StubReply{200, DicomFile("1.2.1"), "application/dicom"}));
  env.server.On("GET", kBase + "instances/I2/dicom",
                Optional(StubReply{200, DicomFile("1.2.2"), "application/dicom"}));
}

// The series whose instances a run listed.
std::set<std::string> ListedSeries(const LoggedIn& env) {
  std::set<std::string> out;
  for (const auto& r : env.server.Requests()) {
    if (r.path == kBase + "instances") out.insert(r.query.at("seriesCode"));
  }
  return out;
}

std::vector<std::string> TwentySeries() {
  std::vector<std::string> out;
  for (int i = 0; i < 20; ++i) out.push_back("SE" + std::to_string(i));
  return out;
}

void WriteFile(const std::string& path, const std::string& content) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DatasetShardTest, ShardsAreDisjointAndCompleteInAnyListingOrder) {
  // FNV-1a of "C1/ST1/SE<i>" modulo 3, computed apart from the program.
  const std::vector<std::set<std::string>> want = {
      {"SE3", "SE4", "SE9", "SE11", "SE14", "SE17"},
      {"SE1", "SE2", "SE7", "SE8", "SE12", "SE15", "SE18"},
      {"SE0", "SE5", "SE6", "SE10", "SE13", "SE16", "SE19"}};
  for (Listing listing : {Listing::kInOrder, Listing::kReversed, Listing::kTwoPages}) {
    LoggedIn env;
    const std::string dir = env.home.Dir() + "/ds";
    std::set<std::string> all;
    for (int i = 0; i < 3; ++i) {
      ServeDataset(env, TwentySeries(), listing);
      env.server.ClearRequests();
      const std::string shard = std::to_string(i) + "/3";
      RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o", dir,
                                            "--shard", shard, "--concurrency", "4"});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("发现 " + std::to_string(want[i].size() * 2) + " 个 DICOM 实例 (分片 " +
                           shard + ")\n"),
                std::string::npos)
          << r.out;
      // Only the shard's own series have their instances listed.
      EXPECT_EQ(ListedSeries(env), want[i]) << shard << " listing " << static_cast<int>(listing);
      all.insert(want[i].begin(), want[i].end());
    }
    std::map<std::string, std::string> tree;
    for (const auto& s : TwentySeries()) {
      tree["C1/ST1/" + s + "/I1.dcm"] = DicomFile("1.2.1");
      tree["C1/ST1/" + s + "/I2.dcm"] = DicomFile("1.2.2");
    }
    EXPECT_EQ(FileTree(dir), tree);
    EXPECT_EQ(all.size(), 20u);
  }
}

TEST(DatasetShardTest, AutoTakesTheSchedulersVariablesOrNamesThem) {
  struct Case {
    std::string shard;
    std::map<std::string, std::string> env;
    int status;
    std::string found;  // in stdout on success, in stderr otherwise
  };
  const std::vector<Case> cases = {
      // Slurm array 2-4: task 3 is shard 1 of 3.
      {"auto",
       {{"SLURM_ARRAY_TASK_ID", "3"},
        {"SLURM_ARRAY_TASK_MIN", "2"},
        {"SLURM_ARRAY_TASK_COUNT", "3"}},
       0,
       "(分片 1/3)"},
      {"auto/3", {{"JOB_COMPLETION_INDEX", "2"}}, 0, "(分片 2/3)"},
      {"auto", {{"JOB_COMPLETION_INDEX", "2"}}, 1, "--shard auto/N"},
      {"auto",
       {},
       1,
       "SLURM_ARRAY_TASK_ID、SLURM_ARRAY_TASK_MIN、SLURM_ARRAY_TASK_COUNT，或 Kubernetes Indexed "
       "Job 的 JOB_COMPLETION_INDEX"},
      {"3/3", {}, 1, "--shard 需要 I/N (0 ≤ I < N ≤ 10000)"},
      {"0/10001", {}, 1, "--shard 需要 I/N"},
      {"1", {}, 1, "--shard 需要 I/N"},
  };
  for (const auto& c : cases) {
    LoggedIn env;
    if (c.status == 0) ServeDataset(env, {"SE1", "SE2", "SE3"});
    RunOptions opts;
    opts.env = c.env;
    RunResult r = RunInProcess(
        env.home,
        {"imaging", "dataset-download", "DS1", "-o", env.home.Dir() + "/ds", "--shard", c.shard},
        opts);
    EXPECT_EQ(r.status, c.status) << c.shard << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.found), std::string::npos) << c.shard << "\n"
                                                                                << r.out << r.err;
    if (c.status != 0) {
      EXPECT_TRUE(env.server.Requests().empty());
    }
  }
}

TEST(DatasetBagTest, BagValidatesIndependently) {
  LoggedIn env;
  ServeDataset(env, {"SE1", "SE2"});
  const std::string dir = env.home.Dir() + "/bag";
  RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o", dir, "--bag",
                                        "--concurrency", "3", "--verify"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ValidateBag(dir), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(dir + "/bagit.txt"),
            "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n");
  const std::string info = ReadFile(dir + "/bag-info.txt");
  const size_t size = DicomFile("1.2.1").size() + DicomFile("1.2.2").size();
  EXPECT_TRUE(std::regex_match(
      info, std::regex("External-Description: " + env.server.Url() +
                       "\nExternal-Identifier: DS1\nBagging-Date: [0-9]{4}-[0-9]{2}-[0-9]{2}\n"
                       "Payload-Oxum: " +
                       std::to_string(2 * size) + "\\.4\nBag-Software-Agent: kelbar [0-9.]+\n")))
      << info;
  auto tree = FileTree(dir);
  EXPECT_EQ(tree["data/C1/ST1/SE2/I2.dcm"], DicomFile("1.2.2"));
  EXPECT_TRUE(tree.contains("tagmanifest-sha256.txt"));
  EXPECT_NE(tree["tagmanifest-sha256.txt"].find("  bag-info.txt\n"), std::string::npos);
  EXPECT_NE(tree["tagmanifest-sha256.txt"].find("  manifest-sha256.txt\n"), std::string::npos);
  // The validator is no formality: a changed payload byte and an unlisted
  // file are both found.
  WriteFile(dir + "/data/C1/ST1/SE1/I1.dcm", DicomFile("1.2.1") + "x");
  WriteFile(dir + "/data/C1/extra.txt", "x");
  EXPECT_EQ(ValidateBag(dir).size(), 3u);  // digest, unlisted file, Payload-Oxum
}

TEST(DatasetBagTest, ResumeKeepsOnlyFilesWithTheRecordedDigest) {
  LoggedIn env;
  ServeDataset(env, {"SE1"});
  const std::string dir = env.home.Dir() + "/bag";
  const std::vector<std::string> args = {"imaging", "dataset-download", "DS1", "-o", dir,
                                         "--bag",   "--resume"};
  ASSERT_EQ(RunInProcess(env.home, args).status, 0);
  // Same size, still a DICOM file of the right instance: only the digest
  // tells it from the file that was fetched.
  std::string changed = DicomFile("1.2.1");
  changed.back() ^= 1;
  WriteFile(dir + "/data/C1/ST1/SE1/I1.dcm", changed);
  env.server.ClearRequests();
  RunResult r = RunInProcess(env.home, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("实例: 成功 1 / 跳过 1 / 失败 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(CountRequests(env, "GET", kBase + "instances/I1/dicom"), 1);
  EXPECT_EQ(CountRequests(env, "GET", kBase + "instances/I2/dicom"), 0);
  EXPECT_EQ(ReadFile(dir + "/data/C1/ST1/SE1/I1.dcm"), DicomFile("1.2.1"));
  EXPECT_EQ(ValidateBag(dir), std::vector<std::string>{});
  // A file with no recorded digest is fetched again too.
  fsys::remove(dir + "/kelbar-shard-0-of-1.sha256");
  env.server.ClearRequests();
  r = RunInProcess(env.home, args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("实例: 成功 2 / 跳过 0 / 失败 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(ValidateBag(dir), std::vector<std::string>{});
}

TEST(DatasetBagTest, ShardsIntoOneBagFinishedByVerify) {
  LoggedIn env;
  ServeDataset(env, TwentySeries());
  const std::string dir = env.home.Dir() + "/bag";
  for (const char* shard : {"0/3", "1/3", "2/3"}) {
    RunResult r = RunInProcess(env.home, {"imaging", "dataset-download", "DS1", "-o", dir, "--bag",
                                          "--shard", shard, "--concurrency", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Until the whole is checked, no payload manifest: no validator accepts it.
  EXPECT_FALSE(fsys::exists(dir + "/manifest-sha256.txt"));
  EXPECT_FALSE(ValidateBag(dir).empty());
  for (const char* f :
       {"kelbar-shard-0-of-3.sha256", "kelbar-shard-1-of-3.sha256", "kelbar-shard-2-of-3.sha256"}) {
    EXPECT_TRUE(fsys::exists(dir + "/" + f)) << f;
  }
  RunResult v = RunInProcess(env.home, {"imaging", "dataset-verify", "DS1", "-o", dir, "--bag"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out,
            "正在读取数据集 DS1 的实例列表...\n校验结果: 存在 40 / 缺失 0 / 多余 0 / 损坏 0\n"
            "✓ 数据集完整: 40 个 DICOM 实例\n  BagIt 包: " +
                dir + " (已写入 manifest-sha256.txt、bag-info.txt、tagmanifest-sha256.txt)\n");
  EXPECT_EQ(ValidateBag(dir), std::vector<std::string>{});
  const std::string manifest = ReadFile(dir + "/manifest-sha256.txt");
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 40);
}

TEST(DatasetVerifyTest, FindsMissingExtraTruncatedAndForeignFiles) {
  struct Case {
    const char* name;
    bool bag;
    std::function<void(const std::string& payload)> change;
    int status;
    std::string summary;
    std::string problem;  // the first line of stderr
  };
  const std::vector<Case> cases = {
      {"whole", false, [](const std::string&) {}, 0, "存在 4 / 缺失 0 / 多余 0 / 损坏 0", ""},
      {"missing", false, [](const std::string& p) { fsys::remove(p + "/C1/ST1/SE2/I2.dcm"); }, 1,
       "存在 3 / 缺失 1 / 多余 0 / 损坏 0", "✗ C1/ST1/SE2/I2.dcm: 缺失\n"},
      {"extra", false,
       [](const std::string& p) { WriteFile(p + "/C1/ST1/SE1/I9.dcm", DicomFile("1.2.9")); }, 1,
       "存在 4 / 缺失 0 / 多余 1 / 损坏 0", "✗ C1/ST1/SE1/I9.dcm: 不属于数据集\n"},
      {"truncated", false,
       [](const std::string& p) {
         WriteFile(p + "/C1/ST1/SE1/I1.dcm", DicomFile("1.2.1").substr(0, 100));
       },
       1, "存在 3 / 缺失 0 / 多余 0 / 损坏 1", "✗ C1/ST1/SE1/I1.dcm: "},
      {"foreign", false,
       [](const std::string& p) { WriteFile(p + "/C1/ST1/SE2/I1.dcm", DicomFile("9.9.9")); }, 1,
       "存在 3 / 缺失 0 / 多余 0 / 损坏 1", "✗ C1/ST1/SE2/I1.dcm: "},
      {"bag whole", true, [](const std::string&) {}, 0, "存在 4 / 缺失 0 / 多余 0 / 损坏 0", ""},
      {"bag changed byte", true,
       [](const std::string& p) {
         std::string f = DicomFile("1.2.2");
         f.back() ^= 1;
         WriteFile(p + "/C1/ST1/SE1/I2.dcm", f);
       },
       1, "存在 3 / 缺失 0 / 多余 0 / 损坏 1", "✗ C1/ST1/SE1/I2.dcm: SHA-256 与记录的不同\n"},
      {"bag extra", true, [](const std::string& p) { WriteFile(p + "/notes.txt", "x"); }, 1,
       "存在 4 / 缺失 0 / 多余 1 / 损坏 0", "✗ notes.txt: 不属于数据集\n"},
  };
  for (const auto& c : cases) {
    LoggedIn env;
    ServeDataset(env, {"SE1", "SE2"});
    const std::string dir = env.home.Dir() + "/ds";
    std::vector<std::string> download = {"imaging", "dataset-download", "DS1", "-o", dir};
    std::vector<std::string> verify = {"imaging", "dataset-verify", "DS1", "-o", dir};
    if (c.bag) {
      // Shards, so that only dataset-verify writes the bag's manifests.
      for (const char* shard : {"0/2", "1/2"}) {
        auto args = download;
        args.insert(args.end(), {"--bag", "--shard", shard});
        ASSERT_EQ(RunInProcess(env.home, args).status, 0) << c.name;
      }
      verify.push_back("--bag");
    } else {
      ASSERT_EQ(RunInProcess(env.home, download).status, 0) << c.name;
    }
    c.change(c.bag ? dir + "/data" : dir);
    RunResult r = RunInProcess(env.home, verify);
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    EXPECT_NE(r.out.find("\n校验结果: " + c.summary + "\n"), std::string::npos) << c.name << r.out;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_TRUE(r.err.starts_with(c.problem)) << c.name << "\n" << r.err;
      EXPECT_NE(r.err.find("✗ 数据集不完整: " + dir + "\n"), std::string::npos) << c.name << r.err;
    }
    if (c.bag) {
      // The bag's manifests are written only when everything checks.
      EXPECT_EQ(fsys::exists(dir + "/manifest-sha256.txt"), c.status == 0) << c.name;
      EXPECT_EQ(fsys::exists(dir + "/tagmanifest-sha256.txt"), c.status == 0) << c.name;
      if (c.status == 0) {
        EXPECT_EQ(ValidateBag(dir), std::vector<std::string>{}) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace dataset_bag_test
}  // namespace kelbar::testing
