// The bulk-transfer sample of the sandbox (--bulk-instances): the bulk
// patient through the patient commands, the DS-BULK dataset through the
// imaging commands, the same instances in both, and registrations sent in
// parallel. End to end: real processes, real sockets, seed 1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "sandbox/running_sandbox.h"
#include "support/run_kelbar.h"

namespace kelbar::testing::bulk_sandbox {
namespace {

using nlohmann::json;

const char* kKey = "kb-sandbox-demo-key";
const char* kPatient = "PI900001";

std::vector<std::string> On(const RunningSandbox& sb, std::vector<std::string> args) {
  args.insert(args.begin(), {"--host", sb.Url()});
  return args;
}

struct Session {
  RunningSandbox sb;
  TempHome home;
  explicit Session(std::vector<std::string> args) : sb(std::move(args)) {
    RunResult r = home.Run(On(sb, {"user", "login", "--key", kKey}));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  RunResult Run(std::vector<std::string> args, int timeoutMs = 30000) {
    return home.Run(On(sb, std::move(args)), {.timeoutMs = timeoutMs});
  }
  json Json(std::vector<std::string> args) {
    RunResult r = Run(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
  }
};

// The MediaStorageSOPInstanceUID (0002,0003) of a Part-10 file, read from
// its file meta group; empty when the file has no valid preamble and group.
std::string MediaStorageSop(const std::string& file) {
  if (file.size() < 132 || file.substr(0, 128) != std::string(128, '\0') ||
      file.substr(128, 4) != "DICM") {
    return "";
  }
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(file[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(file[at + 1])) << 8;
  };
  for (size_t at = 132; at + 8 <= file.size() && u16(at) == 0x0002;) {
    unsigned element = u16(at + 2);
    std::string vr = file.substr(at + 4, 2);
    bool longForm = vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT";
    size_t length =
        longForm ? (u16(at + 8) | static_cast<size_t>(u16(at + 10)) << 16) : u16(at + 6);
    size_t value = at + (longForm ? 12 : 8);
    if (value + length > file.size()) return "";
    if (element == 0x0003) {
      std::string uid = file.substr(value, length);
      while (!uid.empty() && uid.back() == '\0') uid.pop_back();
      return uid;
    }
    at = value + length;
  }
  return "";
}

// Each SOP instance UID of a patient's series, with "<study>/<series>".
std::map<std::string, std::string> SeriesOfSops(const std::string& study, const json& series) {
  std::map<std::string, std::string> out;
  for (const auto& se : series) {
    for (const auto& sop : se["sopInstanceUids"]) {
      out[sop.get<std::string>()] = study + "/" + se["seriesInstanceUid"].get<std::string>();
    }
  }
  return out;
}

TEST(BulkSandboxTest, BulkPatientIsServedThroughThePatientRoutes) {
  Session s({"--bulk-instances", "300"});
  json studies = s.Json({"patient", "pacs", kPatient, "lung-ca"});
  ASSERT_EQ(studies.size(), 1u) << studies.dump();
  EXPECT_EQ(studies[0]["seriesCount"], 2);
  EXPECT_EQ(studies[0]["instanceCount"], 300);
  std::string study = studies[0]["studyInstanceUid"];

  json series = s.Json({"patient", "series", kPatient, "lung-ca", "-s", study});
  ASSERT_EQ(series.size(), 2u) << series.dump();
  EXPECT_EQ(series[0]["sopInstanceUids"].size(), 200u);  // series are filled to 200
  EXPECT_EQ(series[1]["sopInstanceUids"].size(), 100u);
  auto sops = SeriesOfSops(study, series);
  EXPECT_EQ(sops.size(), 300u);

  // download-all walks the same routes and gets every instance as a Part-10
  // file named after the UID it carries, in its series' directory.
  RunResult all = s.Run({"patient", "download-all", kPatient, "lung-ca", "-o", "all"}, 300000);
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("  PACS: 成功 300 / 总计 300 / 失败 0\n"), std::string::npos) << all.out;
  std::map<std::string, std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(s.home.Dir() + "/all/pacs")) {
    if (!e.is_regular_file()) continue;
    std::string uid = MediaStorageSop(s.home.ReadFile(e.path().string()));
    EXPECT_EQ(e.path().filename().string(), uid + ".dcm");
    found[uid] = e.path().parent_path().parent_path().filename().string() + "/" +
                 e.path().parent_path().filename().string();
  }
  EXPECT_EQ(found, sops);
}

TEST(BulkSandboxTest, BulkDatasetHoldsTheSameInstances) {
  Session s({"--bulk-instances", "300"});
  json summary = s.Json({"imaging", "summary", "DS-BULK"});
  EXPECT_EQ(summary["caseCount"], 1);
  EXPECT_EQ(summary["studyCount"], 1);
  EXPECT_EQ(summary["seriesCount"], 2);
  EXPECT_EQ(summary["instanceCount"], 300);
  json cases = s.Json({"imaging", "cases", "DS-BULK"});
  EXPECT_EQ(cases["total"], 1);
  json series = s.Json({"imaging", "series", "DS-BULK", "--case-code", "C001"});
  EXPECT_EQ(series["total"], 2);

  // One page of everything: the dataset's SOP instance UIDs are the patient's.
  json page = s.Json({"imaging", "instances", "DS-BULK", "--page-size", "500"});
  EXPECT_EQ(page["total"], 300);
  ASSERT_EQ(page["records"].size(), 300u);
  std::set<std::string> codes, sops;
  for (const auto& r : page["records"]) {
    codes.insert(r["instanceCode"].get<std::string>());
    sops.insert(r["sopInstanceUid"].get<std::string>());
  }
  EXPECT_EQ(codes.size(), 300u);
  json studies = s.Json({"patient", "pacs", kPatient, "lung-ca"});
  ASSERT_EQ(studies.size(), 1u);
  std::string study = studies[0]["studyInstanceUid"];
  std::set<std::string> patientSops;
  for (const auto& [sop, where] :
       SeriesOfSops(study, s.Json({"patient", "series", kPatient, "lung-ca", "-s", study}))) {
    patientSops.insert(sop);
  }
  EXPECT_EQ(sops, patientSops);

  // Pages of one series, as a walker reads them.
  json second = s.Json({"imaging", "instances", "DS-BULK", "--series-code", "C001-ST1-SE2",
                        "--page", "2", "--page-size", "60"});
  EXPECT_EQ(second["total"], 100);
  ASSERT_EQ(second["records"].size(), 40u);
  EXPECT_EQ(second["records"][0]["instanceCode"], "C001-ST1-SE2-I61");
  std::string last = second["records"][39]["sopInstanceUid"];

  RunResult dicom = s.Run({"imaging", "dicom", "DS-BULK", "C001-ST1-SE2-I100", "-o", "last.dcm"});
  ASSERT_EQ(dicom.status, 0) << dicom.err;
  EXPECT_EQ(MediaStorageSop(s.home.ReadFile("last.dcm")), last);

  json listed = s.Json({"imaging", "dataset-list"});
  ASSERT_EQ(listed["records"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["records"][0]["datasetId"], "DS001");
  EXPECT_EQ(listed["records"][1]["datasetId"], "DS-BULK");
}

// Without the option there is neither; with it, registered patients are
// numbered as before.
TEST(BulkSandboxTest, TheOptionOnlyAdds) {
  const std::string found = R"(找到 1 个患者:

+--------------+--------+------------+
| patientIndex | 姓名   | 病案号     |
+--------------+--------+------------+
| PI900001     | 林批量 | ZY90000001 |
+--------------+--------+------------+
)";
  struct Case {
    std::vector<std::string> args;
    std::string find;
    int summaryStatus;
    int datasets;
  };
  for (const Case& c :
       {Case{{}, "未找到匹配的患者\n", 1, 1}, Case{{"--bulk-instances", "300"}, found, 0, 2}}) {
    Session s(c.args);
    EXPECT_EQ(s.Run({"patient", "find", "lung-ca", "-n", "林批量"}).out, c.find);
    EXPECT_EQ(s.Run({"imaging", "summary", "DS-BULK"}).status, c.summaryStatus);
    EXPECT_EQ(s.Json({"imaging", "dataset-list"})["total"], c.datasets);
    RunResult added = s.Run({"patient", "add", "lung-ca", "-n", "测试患者", "-i", "ZY99990001"});
    EXPECT_EQ(added.out,
              "✓ 建档成功\n  patientIndex: PI100037\n  姓名: 测试患者\n  病案号: ZY99990001\n");
  }
}

TEST(BulkSandboxTest, OutOfRangeCountsAreRefused) {
  TempHome home;
  for (const std::string bad : {"-1", "1000001", "many"}) {
    std::string err = home.Dir() + "/err.txt";
    int status = std::system(
        (std::string(KELBAR_SANDBOX_BINARY) + " --bulk-instances " + bad + " >/dev/null 2>" + err)
            .c_str());
    ASSERT_TRUE(WIFEXITED(status)) << bad;
    EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
    std::string text = home.ReadFile("err.txt");
    EXPECT_EQ(
        text.substr(0, text.find('\n') + 1),
        "kelbar-sandbox: --bulk-instances 需要 0 到 1000000 之间的整数, 收到 \"" + bad + "\"\n");
  }
}

// A registration through the API, as `patient add` sends it.
json Register(const std::string& url, const std::string& name, const std::string& number) {
  std::string body = json{{"patientsName", name}, {"patientsID", number}}.dump(), reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string target = url + "/api/v1/webconsole/solution/add/disease/record/lung-ca";
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_USERPWD, (std::string(kKey) + ":").c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
        static_cast<std::string*>(out)->append(p, n * m);
        return n * m;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) return json();
  json j = json::parse(reply, nullptr, false);
  return j.is_object() && j.contains("data") ? j["data"] : json();
}

// Registrations arriving at once each get an index of their own, and one
// patient sent by every client at once is created exactly once.
TEST(BulkSandboxTest, ParallelRegistrationsAreCreatedOnceEach) {
  Session s({"--bulk-instances", "300"});
  constexpr int kClients = 8, kEach = 25;
  std::vector<std::vector<json>> replies(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        replies[c].push_back(Register(s.sb.Url(), "并发" + std::to_string(c * kEach + i),
                                      "BK" + std::to_string(c * kEach + i)));
        if (i == kEach / 2) replies[c].push_back(Register(s.sb.Url(), "同一患者", "BK-SAME"));
      }
    });
  }
  for (auto& t : clients) t.join();

  std::set<std::string> indices, same;
  int sameCreated = 0;
  for (const auto& list : replies) {
    ASSERT_EQ(list.size(), static_cast<size_t>(kEach + 1));
    for (const auto& r : list) {
      ASSERT_TRUE(r.is_object()) << r.dump();
      EXPECT_NE(r["patientIndex"], kPatient);
      if (r["patientsName"] == "同一患者") {
        same.insert(r["patientIndex"].get<std::string>());
        sameCreated += r["newPatient"] == true;
      } else {
        EXPECT_EQ(r["newPatient"], true) << r.dump();
        indices.insert(r["patientIndex"].get<std::string>());
      }
    }
  }
  EXPECT_EQ(indices.size(), static_cast<size_t>(kClients * kEach));
  EXPECT_EQ(same.size(), 1u);
  EXPECT_EQ(sameCreated, 1);
  indices.merge(same);
  // The numbers run on from the generated patients without a gap.
  EXPECT_EQ(*indices.begin(), "PI100037");
  EXPECT_EQ(*indices.rbegin(), "PI100" + std::to_string(37 + kClients * kEach));
}

}  // namespace
}  // namespace kelbar::testing::bulk_sandbox
