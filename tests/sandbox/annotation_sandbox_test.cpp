// The gold-standard database, the annotation work and the imaging datasets
// of the sandbox, end to end through kelbar: a collection with its schema,
// a job's whole life, and a dataset browsed down to one downloaded instance.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sandbox/decoded.h"
#include "sandbox/running_sandbox.h"
#include "support/run_kelbar.h"

namespace kelbar::testing {
namespace {

using nlohmann::json;

struct Session {
  RunningSandbox sb;
  TempHome home;
  Session() {
    RunResult r = home.Run({"--host", sb.Url(), "user", "login", "--key", "kb-sandbox-demo-key"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // The command's reply data; the run must succeed.
  json Data(const std::vector<std::string>& args) {
    RunResult r = home.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    json j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }
};

TEST(AnnotationSandboxTest, CollectionWithSchemaClassesAndItems) {
  Session s;
  json cols = s.Data({"gtdb", "collections", "lung-ca"});
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0]["id"], "gtc-lung-ca");
  EXPECT_EQ(cols[0]["status"], "active");
  EXPECT_EQ(cols[0]["itemCount"], 8);
  EXPECT_EQ(cols[0]["jobCount"], 3);

  json schemas = s.Data({"gtdb", "schema-list", "gtc-lung-ca", "lung-ca"});
  ASSERT_EQ(schemas.size(), 1u);
  EXPECT_EQ(schemas[0]["id"], "sch-lung-ca");
  ASSERT_EQ(schemas[0]["classes"].size(), 2u);
  EXPECT_EQ(schemas[0]["classes"][0]["segmentation"]["geometry"], "polygon");

  // A new class under the schema, then listed with it.
  json created = s.Data({"gtdb", "class-create", "gtc-lung-ca", "sch-lung-ca", "lung-ca", "--name",
                         "钙化灶", "--geometry", "point"});
  EXPECT_EQ(created["name"], "钙化灶");
  json classes =
      s.Data({"gtdb", "class-list", "gtc-lung-ca", "lung-ca", "--schema", "sch-lung-ca"});
  EXPECT_EQ(classes.size(), 3u);

  // Items are the module's own studies and slides.
  json items = s.Data({"gtdb", "item-list", "gtc-lung-ca", "lung-ca", "--page-size", "3"});
  EXPECT_EQ(items["total"], 8);
  ASSERT_EQ(items["records"].size(), 3u);
  std::string asset = items["records"][0]["assetId"];
  std::string type = items["records"][0]["assetType"];
  json meta = s.Data({"gtdb", "asset-get", asset, "-m", "lung-ca", "--asset-type", type});
  EXPECT_EQ(meta["id"], asset);

  json summary = s.Data({"gtdb", "overview", "-m", "lung-ca"});
  EXPECT_EQ(summary["collections"], 1);
  EXPECT_EQ(summary["jobs"]["dispatched"], 3);
}

TEST(AnnotationSandboxTest, JobMovesFromDispatchedToCompleted) {
  Session s;
  json mine = s.Data({"annotate", "mine", "lung-ca", "--status", "dispatched"});
  ASSERT_EQ(mine["total"], 3);
  std::string job = mine["records"][0]["id"];
  std::string item = mine["records"][0]["itemId"];

  EXPECT_EQ(s.Data({"annotate", "submit", job, "lung-ca"})["status"], "submitted");
  json rejected = s.Data({"annotate", "reject", job, "-m", "lung-ca", "--reason", "边界不准"});
  EXPECT_EQ(rejected["status"], "rejected");
  EXPECT_EQ(rejected["reason"], "边界不准");
  EXPECT_EQ(s.Data({"annotate", "submit", job, "lung-ca"})["status"], "submitted");

  std::string label =
      s.home.WriteFile("label.json", R"({"jobId":")" + job +
                                         R"(","classId":"cls-lung-ca-1","points":[[1,2],[3,4]]})");
  json saved = s.Data({"annotate", "label-save", "lung-ca", "-f", label});
  EXPECT_EQ(saved["assetType"], "dicom");
  json labels = s.Data({"annotate", "label-job", job, "lung-ca"});
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]["id"], saved["id"]);

  EXPECT_EQ(s.Data({"annotate", "complete", job, "lung-ca"})["status"], "completed");
  RunResult again = s.home.Run({"annotate", "complete", job, "lung-ca"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "错误: 任务状态为 completed，不能完成\n");

  json closed =
      s.Data({"annotate", "review-complete", item, "lung-ca", "--schema", "sch-lung-ca", "--yes"});
  EXPECT_EQ(closed["closed"], true);
  EXPECT_EQ(closed["jobs"]["completed"], 1);
  json progress = s.Data({"annotate", "progress", "lung-ca"});
  EXPECT_EQ(progress["byStatus"]["completed"], 1);
  EXPECT_EQ(progress["byStatus"]["dispatched"], 2);
}

TEST(AnnotationSandboxTest, DatasetBrowsedToOneDownloadedInstance) {
  Session s;
  json list = s.Data({"imaging", "dataset-list", "-m", "lung-ca"});
  ASSERT_EQ(list["records"].size(), 1u);
  std::string ds = list["records"][0]["datasetId"];

  json cases = s.Data({"imaging", "cases", ds});
  ASSERT_FALSE(cases["records"].empty());
  std::string caseCode = cases["records"][0]["caseCode"];
  json studies = s.Data({"imaging", "studies", ds, "--case-code", caseCode});
  ASSERT_FALSE(studies["records"].empty());
  std::string study = studies["records"][0]["studyCode"];
  json series = s.Data({"imaging", "series", ds, "--study-code", study});
  ASSERT_FALSE(series["records"].empty());
  std::string se = series["records"][0]["seriesCode"];
  json instances = s.Data({"imaging", "instances", ds, "--series-code", se});
  ASSERT_FALSE(instances["records"].empty());
  std::string code = instances["records"][0]["instanceCode"];
  std::string sop = instances["records"][0]["sopInstanceUid"];

  RunResult r = s.home.Run({"imaging", "dicom", ds, code});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 已保存到: " + code + ".dcm\n");
  std::string dicom = s.home.ReadFile(code + ".dcm");
  ASSERT_GT(dicom.size(), 132u);
  EXPECT_EQ(dicom.substr(128, 4), "DICM");
  EXPECT_NE(dicom.find(sop), std::string::npos);

  r = s.home.Run({"imaging", "frame", ds, code, "--frame-index", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.home.ReadFile(code + "_0.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

  json anns = s.Data({"imaging", "annotations", ds, "--series-code", se});
  ASSERT_EQ(anns["records"].size(), 1u);
  std::string ann = anns["records"][0]["annotationCode"];
  r = s.home.Run({"imaging", "annotation-payload", ds, ann, "mask"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ 已保存到: mask.bin\n");
  EXPECT_EQ(s.home.ReadFile("mask.bin").size(), 64u * 64u);
}

// A full 256x256 slide tile: a valid PNG of pink tissue with purple nuclei,
// deflated to a small part of its pixels (stored blocks would be larger
// than the pixels).
void ExpectTissueTile(const std::string& png) {
  decoded::Image tile = decoded::DecodePng(png);
  ASSERT_EQ(tile.width, 256u);
  ASSERT_EQ(tile.height, 256u);
  ASSERT_EQ(tile.rows.size(), 256u * (1 + 3 * 256));
  int nuclei = 0;
  for (size_t y = 0; y < 256; ++y) {
    const char* row = tile.rows.data() + y * (1 + 3 * 256);
    ASSERT_EQ(row[0], '\0') << "row " << y;  // no filter
    for (size_t x = 0; x < 256; ++x) {
      auto r = static_cast<unsigned char>(row[1 + 3 * x]);
      auto g = static_cast<unsigned char>(row[2 + 3 * x]);
      auto b = static_cast<unsigned char>(row[3 + 3 * x]);
      bool nucleus = r == 90 && g == 50 && b == 140;
      bool tissue = r == 235 && g >= 170 && g < 210 && b == 200;
      ASSERT_TRUE(nucleus || tissue) << x << "," << y;
      nuclei += nucleus ? 1 : 0;
    }
  }
  EXPECT_GT(nuclei, 0);
  EXPECT_LT(png.size(), tile.rows.size() / 4);
}

TEST(AnnotationSandboxTest, SlideSeriesHasADeepZoomDescriptorAndTiles) {
  Session s;
  json series = s.Data({"imaging", "series", "DS001", "--page-size", "100"});
  std::string slide;
  for (const auto& e : series["records"]) {
    if (e["wsi"] == true) {
      slide = e["seriesCode"];
      break;
    }
  }
  ASSERT_FALSE(slide.empty());
  RunResult r = s.home.Run({"imaging", "wsi-dzi", "DS001", slide});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"(TileSize="256")"), std::string::npos) << r.out;
  r = s.home.Run({"imaging", "wsi-tile", "DS001", slide, "--level", "11", "--x", "1", "--y", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectTissueTile(s.home.ReadFile(slide + "_11_1_2.jpg"));
  r = s.home.Run({"imaging", "wsi-tile", "DS001", slide, "--level", "11", "--x", "99", "--y", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("错误: 下载病理瓦片失败: 下载失败 (HTTP 404): ", 0), 0u) << r.err;
}

TEST(AnnotationSandboxTest, PublishVersionMovesThroughItsStates) {
  Session s;
  std::string form = s.home.WriteFile("save.json", R"({"versionId":"","name":"肺癌影像 v3"})");
  json draft = s.Data({"imaging", "publish-save", "-f", form});
  EXPECT_EQ(draft["status"], "draft");
  std::string id = draft["versionId"];
  EXPECT_EQ(s.Data({"imaging", "publish-submit", id, "--yes"})["status"], "building");
  EXPECT_EQ(s.Data({"imaging", "publish-status", id})["progress"], 50);
  json done = s.Data({"imaging", "publish-status", id});
  EXPECT_EQ(done["status"], "published");
  EXPECT_EQ(done["datasetId"], "DS001");
  EXPECT_EQ(s.Data({"imaging", "publish-offline", id, "--yes"})["status"], "offline");
  EXPECT_EQ(s.Data({"imaging", "publish-retry", "2", "--yes"})["status"], "building");
  json listed = s.Data({"imaging", "publish-list", "--status", "offline"});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["versionId"], id);
}

}  // namespace
}  // namespace kelbar::testing
