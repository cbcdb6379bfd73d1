// The clinical-record groups against the local sandbox platform, end to
// end: events, scales, follow-ups, media, CDA tasks and follow-up SOPs, each
// group's main path with the changes it makes read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "sandbox/decoded.h"
#include "sandbox/running_sandbox.h"
#include "support/run_kelbar.h"

namespace kelbar::testing::records_sandbox {
namespace {

using testing::RunningSandbox;
using testing::RunResult;
using testing::TempHome;

using nlohmann::json;

// The first study of patient PI100001 (seed 1), as sandbox_test.cpp knows it.
const char* kStudy = "2.25.31470334719815947200166341128582037997";
// Must stay the patient who owns kStudy: the media test expects that study first in this patient's
// list.
const char* kPatient = "PI100001";

// A logged-in home on a fresh sandbox; Run adds --host.
struct Session {
  RunningSandbox sb;
  TempHome home;
  // Both members exist by the time the body runs, so Run can already be used for the login.
  // EXPECT_EQ is used because gtest's ASSERT macros cannot be used in a constructor; after a
  // failed login the test body still runs.
  Session() {
    RunResult r = Run({"user", "login", "--key", "kb-sandbox-demo-key"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Takes args by value, so the insertion leaves the caller's list alone. Every command names the
  // sandbox itself, the login included.
  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--host", sb.Url()});
    return home.Run(args);
  }
  // The command's --json output, decoded; fails the test on a failed run.
  json Json(const std::vector<std::string>& args) const {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Output that is not JSON gives a discarded value rather than an exception. The caller passes
    // --json itself where the command needs it.
    return json::parse(r.out, nullptr, false);
  }
};

TEST(RecordsSandboxTest, AdverseEventsAddAndDelete) {
  Session s;
  // The counts below are relative to this one, so the test holds whatever events the sandbox
  // starts with.
  json before = s.Json({"event", "list", "lung-ca", kPatient, "--json"});
  ASSERT_TRUE(before.is_array());
  std::string file =
      s.home.WriteFile("ae.json", R"({"eventName":"发热","ctcaeGrade":2,"patientIndex":"X"})");
  RunResult add = s.Run({"event", "add", "lung-ca", kPatient, "-f", file});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "✓ 不良事件录入成功\n");
  json after = s.Json({"event", "list", "lung-ca", kPatient, "--json"});
  ASSERT_EQ(after.size(), before.size() + 1);
  // Relies on the list putting the newest event last. It refers into after, which has to outlive
  // it; the uuid for the delete is taken from here.
  const json& added = after.back();
  EXPECT_EQ(added["eventName"], "发热");
  EXPECT_EQ(added["patientIndex"], kPatient);
  RunResult table = s.Run({"event", "list", "lung-ca", kPatient});
  // The heading's count must agree with the number of events in the JSON list.
  EXPECT_TRUE(table.out.starts_with("不良事件 (" + std::to_string(after.size()) + " 条):\n\n"))
      << table.out;
  RunResult del = s.Run({"event", "delete", "lung-ca", added["uuid"].get<std::string>()});
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(s.Json({"event", "list", "lung-ca", kPatient, "--json"}).size(), before.size());
  EXPECT_TRUE(s.Json({"event", "death", kPatient, "-m", "lung-ca"}).is_array());
  EXPECT_TRUE(s.Json({"event", "count", "lung-ca"}).contains("total"));
}

TEST(RecordsSandboxTest, ScaleAnswersSavedAndReadBack) {
  Session s;
  json scales = s.Json({"scale", "list", "-c", "1", "--json"});
  ASSERT_EQ(scales.size(), 2u);
  EXPECT_EQ(s.Json({"scale", "data", "SC-GAD7"})["questions"].size(), 2u);
  // A scale that was not answered yet reads as JSON null with exit status 0, not as an error,
  // since Json also checks the status.
  EXPECT_TRUE(s.Json({"scale", "data-get", kPatient, "SC-GAD7"}).is_null());
  std::string file = s.home.WriteFile("answers.json", R"({"answers":{"q1":3,"q2":1}})");
  RunResult save = s.Run({"scale", "data-save", kPatient, "SC-GAD7", "-f", file});
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(save.out, "✓ 量表作答数据保存成功\n");
  json got = s.Json({"scale", "data-get", kPatient, "SC-GAD7"});
  EXPECT_EQ(got["answers"]["q1"], 3);
  // The saved file names no scale, so the id comes from the command line.
  EXPECT_EQ(got["scaleId"], "SC-GAD7");
}

TEST(RecordsSandboxTest, FollowUpsCreateAndExport) {
  Session s;
  json before = s.Json({"follow", "list", "lung-ca", kPatient, "--json"});
  ASSERT_TRUE(before.is_array());
  RunResult create =
      s.Run({"follow", "create", "lung-ca", kPatient, "-t", "三月随访", "-d", "2024-06-01"});
  EXPECT_EQ(create.status, 0) << create.err;
  json after = s.Json({"follow", "list", "lung-ca", kPatient, "--json"});
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back()["title"], "三月随访");
  // Written into the home's directory so that ReadFile can fetch it by its bare name below.
  RunResult exported = s.Run({"follow", "export", "lung-ca", "-o", s.home.Dir() + "/f.xlsx"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  // A workbook of stored entries, each with the CRC-32 of its data.
  decoded::Zip zip = decoded::ReadZip(s.home.ReadFile("f.xlsx"));
  std::vector<std::string> names;
  for (const auto& e : zip.entries) {
    names.push_back(e.name);
    EXPECT_TRUE(e.stored) << e.name;
    EXPECT_TRUE(e.crcRight) << e.name;
  }
  // Compares order as well as names. ReadZip stops at the first local header it cannot follow, so
  // a damaged entry shows up here as a missing name.
  EXPECT_EQ(names,
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                      "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"}));
  // ReadZip takes this from the end record and the entries from the local headers, so the two
  // counts check each other.
  EXPECT_EQ(zip.centralCount, 5);
}

TEST(RecordsSandboxTest, MediaListsMatchThePatientViews) {
  Session s;
  json studies = s.Json({"media", "dicom-studies", "lung-ca", kPatient, "--json"});
  ASSERT_FALSE(studies.empty());
  EXPECT_EQ(studies[0]["studyInstanceUID"], kStudy);
  json pacs = s.Json({"patient", "pacs", kPatient, "lung-ca"});
  // Sets, because the two commands need not list the studies in the same order. They also spell
  // the key differently: studyInstanceUid in the patient view, studyInstanceUID in the media list.
  std::set<std::string> viewed, listed;
  for (const auto& st : pacs) viewed.insert(st["studyInstanceUid"].get<std::string>());
  for (const auto& st : studies) listed.insert(st["studyInstanceUID"].get<std::string>());
  EXPECT_EQ(listed, viewed);
  EXPECT_FALSE(s.Json({"media", "dicom-series", "lung-ca", kPatient, kStudy, "--json"}).empty());
  // With no videos at the start, the single one found after the add must be the one just attached.
  EXPECT_TRUE(s.Json({"media", "videos", "lung-ca", kPatient, "--json"}).empty());
  RunResult add =
      s.Run({"media", "video-add", "lung-ca", kPatient, "videos/op.mp4", "--name", "术中录像"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "✓ 视频挂载成功\n");
  json videos = s.Json({"media", "videos", "lung-ca", kPatient, "--json"});
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0]["name"], "术中录像");
}

TEST(RecordsSandboxTest, CdaTaskMovesThroughItsStates) {
  Session s;
  RunResult cats = s.Run({"cda", "categories"});
  EXPECT_EQ(cats.status, 0) << cats.err;
  EXPECT_TRUE(cats.out.starts_with("文档大类 (")) << cats.out;
  json tasks = s.Json({"cda", "tasks", "-m", "lung-ca", "--json"});
  ASSERT_EQ(tasks.size(), 3u);
  const std::string id = "CT-lung-ca-1";
  EXPECT_EQ(s.Run({"cda", "commit", "lung-ca", id}).status, 1);  // nothing classified yet
  RunResult start = s.Run({"cda", "start", "lung-ca", id, "--prompt", "按出院小结分类"});
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.out, "✓ CDA 分类识别任务启动成功\n");
  // The first read after the start already shows FINISHED, so no polling is needed before the
  // commit.
  EXPECT_EQ(s.Json({"cda", "task", "lung-ca", id})["status"], "FINISHED");
  EXPECT_EQ(s.Run({"cda", "commit", "lung-ca", id}).status, 0);
  json committed = s.Json({"cda", "tasks", "-s", "COMMITTED", "-m", "lung-ca", "--json"});
  // The task just committed and one that the sandbox already held as committed.
  EXPECT_EQ(committed.size(), 2u);
  RunResult mode = s.Run({"cda", "runmode", "lung-ca", id, "turbo"});
  EXPECT_EQ(mode.status, 1);
  // Only the end is compared, because other text may come before the message on standard error.
  EXPECT_TRUE(mode.err.ends_with("修改失败: 不支持的运行模式: turbo (可选 manual|parsing|auto)\n"));
  EXPECT_EQ(s.Run({"cda", "runmode", "lung-ca", id, "auto"}).out,
            "✓ CDA 任务运行模式已更新为: auto\n");
  EXPECT_EQ(s.Run({"cda", "delete", "lung-ca", id}).status, 0);
  // Three tasks at the start less the deleted one. Having been committed does not keep a task from
  // being deleted.
  EXPECT_EQ(s.Json({"cda", "tasks", "-m", "lung-ca", "--json"}).size(), 2u);
}

TEST(RecordsSandboxTest, SopsSavedPublishedAndDeleted) {
  Session s;
  json windows = s.Json({"sop", "windows", "lung-ca", "--json"});
  ASSERT_EQ(windows.size(), 5u);
  RunResult get = s.Run({"sop", "get", "lung-ca", "SOP-lung-ca-1"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("\n## 流程步骤\n"), std::string::npos) << get.out;

  RunResult save = s.Run(
      {"follow-sop", "save", "lung-ca", "-w", "FW-lung-ca-M3", "-c", "## 流程步骤\n电话随访\n"});
  EXPECT_EQ(save.status, 0) << save.err;
  // No title was passed, so this one is derived by the platform or the command from the window
  // FW-lung-ca-M3.
  EXPECT_NE(save.out.find("  标题:     术后3月随访SOP\n"), std::string::npos) << save.out;
  json page = s.Json({"sop", "list", "lung-ca", "--status", "ENABLED", "--json"});
  std::string uuid;
  // The new SOP's id is looked up by its window. Listing only ENABLED ones also shows that a saved
  // SOP is enabled without a publish; uuid stays empty if it is not found, and the assertion after
  // the loop stops the test.
  for (const auto& r : page["records"]) {
    if (r["windowId"] == "FW-lung-ca-M3") uuid = r["uuid"];
  }
  ASSERT_FALSE(uuid.empty()) << page.dump();
  EXPECT_EQ(s.Json({"sop", "get", "lung-ca", uuid, "--json"})["content"],
            "## 流程步骤\n电话随访\n");

  EXPECT_EQ(s.Run({"sop", "unpublish", "lung-ca", uuid}).status, 0);
  // Exactly one disabled SOP, the one just unpublished; the publish that follows must bring the
  // count back to 0.
  EXPECT_EQ(s.Json({"sop", "list", "lung-ca", "--status", "DISABLED", "--json"})["total"], 1);
  EXPECT_EQ(s.Run({"sop", "publish", "lung-ca", uuid}).status, 0);
  EXPECT_EQ(s.Json({"sop", "list", "lung-ca", "--status", "DISABLED", "--json"})["total"], 0);
  RunResult table = s.Run({"sop", "list", "lung-ca"});
  // The table shows the window by its name, 术后3月, where the JSON records carry the windowId.
  EXPECT_NE(table.out.find("| 术后3月 "), std::string::npos) << table.out;
  EXPECT_EQ(s.Run({"sop", "delete", "lung-ca", uuid}).status, 0);
  // No status filter, so these two are all that remain after the delete: SOPs the sandbox had from
  // the start.
  EXPECT_EQ(s.Json({"sop", "list", "lung-ca", "--json"})["total"], 2);
}

}  // namespace
}  // namespace kelbar::testing::records_sandbox
