// The media group: a patient's DICOM studies and series, whole-slide images,
// videos and specialty pictures, and attaching new material of these kinds.
// Attaching sends a reference (the <file> argument, as text) to material the
// server can reach; nothing local is opened or uploaded.
#include <string>
#include <vector>

#include "cmd/engine/records_list.h"
#include "cmd/engine/registry.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::media {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Row;
using row::Send;

constexpr const char* kBase = "/api/v1/webconsole";

// The base has no trailing slash, so rest must begin with one, and its %s placeholders are left
// for Post to fill.
std::string ApiPath(const char* rest) { return std::string(kBase) + rest; }

// Each pair is a column heading and the reply member shown under it; the last text stands in for
// an empty list. The StudyInstanceUID column gives the value that dicom-series takes as its third
// argument.
void RenderStudies(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(ctx, data, "影像检查 (%d 个):",
                            {{"StudyInstanceUID", "studyInstanceUID"},
                             {"模态", "modalities"},
                             {"检查日期", "studyDate"},
                             {"描述", "description"}},
                            "未找到影像检查");
}

// A series has a single modality member, while a study has modalities, so the column lists of the
// two renderers are not interchangeable.
void RenderSeries(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(ctx, data, "序列列表 (%d 个):",
                            {{"SeriesInstanceUID", "seriesInstanceUID"},
                             {"模态", "modality"},
                             {"序列号", "seriesNumber"},
                             {"切片数", "numberOfInstances"},
                             {"描述", "seriesDescription"}},
                            "未找到序列");
}

// The PathologyID column reads the plain id member; the pathology number is a separate member with
// its own column.
void RenderSlides(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(ctx, data, "病理切片 (%d 个):",
                            {{"PathologyID", "id"},
                             {"病理号", "pathologyNumber"},
                             {"类型", "pathologyType"},
                             {"采样时间", "samplingTime"}},
                            "未找到病理切片");
}

// Differs from the picture list in its texts and in the type member: videoType here, imageType
// there.
void RenderVideos(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(
      ctx, data, "视频列表 (%d 个):",
      {{"ID", "id"}, {"名称", "name"}, {"类型", "videoType"}, {"创建时间", "createTime"}},
      "未找到视频记录");
}

void RenderImages(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(
      ctx, data, "专科图片 (%d 个):",
      {{"ID", "id"}, {"名称", "name"}, {"类型", "imageType"}, {"创建时间", "createTime"}},
      "未找到专科图片");
}

// Builds a query row. The sources in args fill the path's %s placeholders in order, and their
// number is also the number of arguments the command requires, so the use text, the path and args
// must agree. dicom-series, for instance, has three of each.
Row ListRow(const char* use, const char* shortDesc, std::string path, const char* progress,
            row::RenderFn render, std::vector<row::Source> args) {
  Row r(use, shortDesc);
  // args.size() is read here before args is moved into Post further down the chain; since C++17 a
  // chained call is evaluated from left to right, which guarantees that order.
  r.Args(cli::ExactArgs(static_cast<int>(args.size())))
      .Flags({JsonFlag()})
      .Post(std::move(path), std::move(args))
      .Progress(progress)
      .FailPrefix("查询失败:")
      .OneTable()
      .Render(std::move(render));
  return r;
}

// Both members always sent as text: the reference and the flag's value.
Row AttachRow(const char* use, const char* shortDesc, std::string path, const char* progress,
              const char* flag, const char* flagHelp, const char* member, const char* line) {
  Row r(use, shortDesc);
  // Module and patient go into the path, the third argument into the body as file. For example,
  // wsi-add m1 7 ref --type T posts to /pathology/upload/m1/7 with pathologyType=T and file=ref.
  r.Args(cli::ExactArgs(3))
      .Flags({JsonFlag(), row::Str(flag, "", flagHelp)})
      .Post(std::move(path), {Arg(1), Arg(2)})
      .Body(row::Form({{member, FlagValue(flag), Send::Always}, {"file", Arg(3), Send::Always}}))
      .Progress(progress)
      .FailPrefix("挂载失败:")
      .SuccessOutput(line);
  return r;
}

// Lists the query rows first, then the attach rows. The path given to each must have as many %s as
// it has sources: two or three for a query, always two for an attach row, whose third argument is
// not part of the path.
std::vector<Row> BuildMediaRows() {
  // The usual module and patient pair, copied into each of the four query rows that need nothing
  // more.
  const std::vector<row::Source> two = {Arg(1), Arg(2)};
  std::vector<Row> rows;
  rows.push_back(ListRow(
      "dicom-studies <moduleId> <patientIndex>", "查询患者的影像检查 (Study) 列表",
      ApiPath("/pacs/patient_index/studies/%s/%s"), "正在查询影像检查...", RenderStudies, two));
  // The one query with a third source, because a series is looked up within a study.
  rows.push_back(ListRow("dicom-series <moduleId> <patientIndex> <studyInstanceUID>",
                         "查询 Study 下的序列 (Series) 列表",
                         ApiPath("/pacs/patient_index/series/%s/%s/%s"), "正在查询序列...",
                         RenderSeries, {Arg(1), Arg(2), Arg(3)}));
  rows.push_back(ListRow("wsi <moduleId> <patientIndex>", "查询患者的 WSI 数字病理切片",
                         ApiPath("/pathology/patient_index/%s/%s"), "正在查询病理切片...",
                         RenderSlides, two));
  rows.push_back(ListRow("videos <moduleId> <patientIndex>", "查询患者的视频记录",
                         ApiPath("/video/list/patient/%s/%s"), "正在查询视频...", RenderVideos,
                         two));
  rows.push_back(ListRow("images <moduleId> <patientIndex>", "查询患者的专科图片",
                         ApiPath("/examineimage/list/patient/%s/%s"), "正在查询专科图片...",
                         RenderImages, two));
  // The flag and the body member are named separately: --desc is sent as description.
  rows.push_back(AttachRow("dicom-add <moduleId> <patientIndex> <file>",
                           "向患者名下挂载 DICOM 影像", ApiPath("/pacs/upload/%s/%s"),
                           "正在挂载 DICOM...", "desc", "检查描述", "description",
                           "DICOM 影像挂载成功"));
  // Here --type is sent as pathologyType, the same member the slide list shows as its type column.
  rows.push_back(AttachRow("wsi-add <moduleId> <patientIndex> <file>",
                           "向患者名下挂载 WSI 数字病理切片", ApiPath("/pathology/upload/%s/%s"),
                           "正在挂载 WSI...", "type", "病理类型", "pathologyType",
                           "WSI 病理切片挂载成功"));
  // For videos and pictures the flag and the member are both called name, so the two equal strings
  // in the call are different parameters: first the flag, then the member.
  rows.push_back(AttachRow("video-add <moduleId> <patientIndex> <file>", "向患者名下挂载视频文件",
                           ApiPath("/video/save/module/%s/%s"), "正在挂载视频...", "name",
                           "视频名称", "name", "视频挂载成功"));
  rows.push_back(AttachRow("image-add <moduleId> <patientIndex> <file>", "向患者名下挂载专科图片",
                           ApiPath("/examineimage/save/module/%s/%s"), "正在挂载图片...", "name",
                           "图片名称", "name", "专科图片挂载成功"));
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::media

namespace kelbar::cmd::row {
// Built once, on the first call, and kept for the life of the program, so callers may hold the
// reference. BuildMediaRows is stored here, not called.
const Table& MediaTable() {
  static const Table table{.use = "media",
                           .shortDesc = "影像 / 病理 / 视频 / 专科图片的查询与挂载",
                           .rows = media::BuildMediaRows};
  return table;
}
}  // namespace kelbar::cmd::row
