// The imaging group: the publish workflow of imaging datasets (preview,
// drafts, build, status, retry, offline, purge), the dataset catalogue, one
// dataset's hierarchy (cases, studies, series, instances, annotations) and
// its downloads, declared as rows. Replies print as indented JSON;
// downloads go through the atomic download of the row builder.
#include <string>
#include <utility>
#include <vector>

#include "cmd/engine/registry.h"

namespace kelbar::cmd::imaging {

// imaging dataset-download, written by hand (imaging_dataset_download.cpp).
void AddDatasetDownload(cli::Command& group, Context& ctx);

namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Literal;
using row::Required;
using row::Row;
using row::Send;
using row::Type;

// Prefix of the publish endpoints; AddPublishRows appends the action to it.
constexpr const char* kPublish = "/api/v1/webconsole/dataset/imaging/publish";
// The placeholder takes the dataset id, so the first path argument of each row built on this is
// Arg(1).
constexpr const char* kDataset = "/api/v1/webconsole/dataset/imaging/%s";
// Shared by FileRow and wsi-dzi, so that a finished download is announced in the same words.
constexpr const char* kSaved = "已保存到: %s";

// Joins the text only and fills nothing in: "/cases/%s" becomes
// "/api/v1/webconsole/dataset/imaging/%s/cases/%s", whose two placeholders need two path arguments
// in that order.
std::string DatasetPath(const std::string& rest) { return kDataset + rest; }

// The long name must stay "out", since Download and RawDownload find the flag by that string.
row::FlagSpec OutFlag(std::string usage = "输出文件路径") {
  return row::Str("out", "o", std::move(usage));
}

void AddPublishRows(std::vector<Row>& rows) {
  // Copied into a std::string because two character pointers cannot be joined with +, as in base +
  // "/list".
  const std::string base = kPublish;
  // FlagValue looks a flag up by name: the string has to equal the one declared in Flags, and the
  // compiler does not check it.
  rows.push_back(Row("publish-list", "我创建的影像发布版本")
                     .Flags({row::Str("status", "", "版本状态"), JsonFlag()})
                     .Get(base + "/list")
                     .Query("status", FlagValue("status")));
  rows.push_back(Row("publish-groups", "专病库下的影像发布版本谱系（仅专病库属主/DBA）")
                     .Module(row::ModuleFlag())
                     .Flags({JsonFlag()})
                     .Get(base + "/groups")
                     .Query("moduleId", row::ModuleValue()));
  // The module travels in the query even though this is a POST, while the body comes either from
  // the -f file or from the other flags. The two comma-separated flags are marked as lists and as
  // sent only when not empty.
  rows.push_back(
      Row("publish-preview", "预览来源资产与标注计数（不落库）")
          .Module(row::ModuleFlag())
          .Flags({row::Str("file", "f", "ImagingPublishPreviewForm JSON 文件"),
                  row::Str("source-type", "", "来源类型"), row::Str("collection", "", "来源集合ID"),
                  row::Str("asset-types", "", "资产类型，逗号分隔"),
                  row::Str("modalities", "", "模态过滤，逗号分隔"), JsonFlag()})
          .Post(base + "/preview")
          .Query("moduleId", row::ModuleValue())
          .Body(row::FileOrForm(
              {{"sourceType", FlagValue("source-type")},
               {"collectionId", FlagValue("collection")},
               {"assetTypes", FlagValue("asset-types"), Send::NonEmpty, Type::List},
               {"modalities", FlagValue("modalities"), Send::NonEmpty, Type::List}})));
  // The body has no form to fall back on, so the row demands --file with a message of its own.
  // Creating and updating share this endpoint; the versionId inside the file tells them apart.
  rows.push_back(Row("publish-save",
                     "新建/更新影像发布草稿（-f 传 ImagingPublishSaveForm，versionId 空=新建）")
                     .Flags({row::Str("file", "f", "ImagingPublishSaveForm JSON 文件"), JsonFlag()})
                     .Check({"file"}, "必须提供 -f, --file")
                     .Post(base + "/save")
                     .Body(row::FileBody(row::FileShape::Any)));

  // What differs between the commands that act on one version; everything else about their rows is
  // the same and is built in the loop below.
  struct Version {
    const char* name;
    const char* shortDesc;
    const char* segment;
    // Decides two things together, the HTTP method and whether the command is guarded. A new entry
    // that alters server data must set it, or it would go out as an unguarded GET.
    bool changesData;
  };
  // For example, publish-purge with version v1 becomes a guarded POST to .../publish/purge/v1, and
  // publish-status a plain GET of .../publish/status/v1.
  for (const Version& v : {Version{"publish-status", "发布进度、阶段、统计与告警", "status", false},
                           Version{"publish-submit", "提交发布构建", "submit", true},
                           Version{"publish-retry", "重试失败的发布任务", "retry", true},
                           Version{"publish-offline", "下线已发布的影像数据集", "offline", true},
                           Version{"publish-purge", "清除发布版本草稿或失败产物", "purge", true}}) {
    Row row =
        Row(std::string(v.name) + " <versionId>", v.shortDesc)
            .Args(cli::ExactArgs(1))
            .Flags({JsonFlag()})
            .Request(v.changesData ? "POST" : "GET", base + "/" + v.segment + "/%s", {Arg(1)});
    // Left off publish-status, which only reads, so that polling the progress asks for no
    // confirmation.
    if (v.changesData) row.Guard("修改/清除服务端数据", "确认执行");
    rows.push_back(std::move(row));
  }
}

void AddCatalogueRows(std::vector<Row>& rows) {
  // The search is a POST, so its filters and its page numbers both go into the body and not into
  // the query.
  rows.push_back(Row("dataset-list", "数据集清单（-f DatasetSearchForm 或按 flag 组装）")
                     .Flags({row::Str("module", "m", "模块ID"), row::Str("keyword", "", "关键词"),
                             row::Str("type", "", "类型过滤"),
                             row::Str("file", "f", "DatasetSearchForm JSON 文件"), JsonFlag()})
                     .Post("/api/v1/webconsole/dataset/list")
                     .Paged([] {
                       // Starts from the paging that the browsing rows use and changes only where
                       // and when the numbers are sent; the lambda is called on the spot and
                       // passes the result to Paged.
                       row::Paging p = row::CurrentSizeFromPage();
                       p.inBody = true;
                       p.send = Send::Positive;  // numbers, left out unless above 0
                       return p;
                     }())
                     .Body(row::FileOrForm({{"moduleId", FlagValue("module")},
                                            {"keyword", FlagValue("keyword")},
                                            {"type", FlagValue("type")}},
                                           false)));
  // Not paged, unlike dataset-list: the type is the only filter and goes into the query.
  rows.push_back(Row("dataset-purchased", "我已购买的数据集")
                     .Flags({row::Str("type", "", "数据集类型"), JsonFlag()})
                     .Get("/api/v1/webconsole/dataset/purchased")
                     .Query("type", FlagValue("type")));
}

// Browsing: one dataset's hierarchy, paged by current/size in the query.
void AddBrowsingRows(std::vector<Row>& rows) {
  // Declared once so that a code has the same flag name and help text in every row that filters by
  // it. Renaming one means changing the matching FlagValue strings below as well.
  const row::FlagSpec caseCode = row::Str("case-code", "", "病例编号");
  const row::FlagSpec studyCode = row::Str("study-code", "", "检查编号");
  const row::FlagSpec seriesCode = row::Str("series-code", "", "序列编号");
  // Path arguments fill the placeholders from left to right: ds serves the paths that hold only
  // the dataset id, ds2 those with one more code.
  const std::vector<row::Source> ds = {Arg(1)};
  const std::vector<row::Source> ds2 = {Arg(1), Arg(2)};
  rows.push_back(Row("summary <datasetId>", "影像数据集摘要")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(DatasetPath("/summary"), ds));
  rows.push_back(Row("cases <datasetId>", "病例列表")
                     .Args(cli::ExactArgs(1))
                     .Flags({row::Str("keyword", "", "关键词"), JsonFlag()})
                     .Get(DatasetPath("/cases"), ds)
                     .Paged(row::CurrentSizeFromPage())
                     .Query("keyword", FlagValue("keyword")));
  // The case code is part of the path here, so it is a required argument and not a filter flag.
  rows.push_back(Row("case <datasetId> <caseCode>", "病例详情")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(DatasetPath("/cases/%s"), ds2));
  rows.push_back(Row("studies <datasetId>", "病例下的检查")
                     .Args(cli::ExactArgs(1))
                     .Flags({caseCode, JsonFlag()})
                     .Get(DatasetPath("/studies"), ds)
                     .Paged(row::CurrentSizeFromPage())
                     .Query("caseCode", FlagValue("case-code")));
  // Both codes go as filters, the same pair the dataset walk sends when it lists the series of a
  // study.
  rows.push_back(Row("series <datasetId>", "检查下的序列")
                     .Args(cli::ExactArgs(1))
                     .Flags({caseCode, studyCode, JsonFlag()})
                     .Get(DatasetPath("/series"), ds)
                     .Paged(row::CurrentSizeFromPage())
                     .Query("caseCode", FlagValue("case-code"))
                     .Query("studyCode", FlagValue("study-code")));
  // The series code alone selects the instances, as it does in the dataset walk; case and study
  // are not sent.
  rows.push_back(Row("instances <datasetId>", "序列下的实例")
                     .Args(cli::ExactArgs(1))
                     .Flags({seriesCode, JsonFlag()})
                     .Get(DatasetPath("/instances"), ds)
                     .Paged(row::CurrentSizeFromPage())
                     .Query("seriesCode", FlagValue("series-code")));
  rows.push_back(Row("instance <datasetId> <instanceCode>", "实例详情")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(DatasetPath("/instances/%s"), ds2));
  // Takes a filter for each level of the hierarchy, so annotations can be narrowed from a whole
  // case down to one instance.
  rows.push_back(Row("annotations <datasetId>", "标注列表")
                     .Args(cli::ExactArgs(1))
                     .Flags({caseCode, studyCode, seriesCode,
                             row::Str("instance-code", "", "实例编号"), JsonFlag()})
                     .Get(DatasetPath("/annotations"), ds)
                     .Paged(row::CurrentSizeFromPage())
                     .Query("caseCode", FlagValue("case-code"))
                     .Query("studyCode", FlagValue("study-code"))
                     .Query("seriesCode", FlagValue("series-code"))
                     .Query("instanceCode", FlagValue("instance-code")));
  rows.push_back(Row("annotation <datasetId> <annotationCode>", "标注详情")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(DatasetPath("/annotations/%s"), ds2));
}

// A download into -o/--out or the default name in the current directory.
Row FileRow(std::string use, std::string shortDesc, int args, std::string path,
            std::vector<row::Source> pathArgs, std::vector<row::Source> defaultName,
            std::string failure) {
  // The row is returned by value so that callers can go on chaining. frame and wsi-tile call Flags
  // again on it and count on that adding to the out flag set here, which Download refers to by
  // name.
  return Row(std::move(use), std::move(shortDesc))
      .Args(cli::ExactArgs(args))
      .Flags({OutFlag()})
      .Get(DatasetPath(path), std::move(pathArgs))
      .Download("out", std::move(defaultName), kSaved, row::LineStyle::Mark)
      .DownloadError(std::move(failure));
}

void AddDownloadRows(std::vector<Row>& rows) {
  const std::vector<row::Source> ds2 = {Arg(1), Arg(2)};
  const auto sep = Literal("_");
  // The default name is put together from its parts: instance i1 is saved as i1.dcm when no --out
  // is given.
  rows.push_back(FileRow("dicom <datasetId> <instanceCode>", "下载 DICOM 实例", 2,
                         "/instances/%s/dicom", ds2, {Arg(2), Literal(".dcm")}, "下载失败"));
  // --format picks only the extension of the default name.
  rows.push_back(FileRow("frame <datasetId> <instanceCode>", "下载 DICOM 单帧（--format dcm|png）",
                         2, "/instances/%s/dicom/frame/%s",
                         {Arg(1), Arg(2), FlagValue("frame-index")},
                         {Arg(2), sep, FlagValue("frame-index"),
                          row::Choose(FlagValue("format"), {{"dcm", ".dcm"}}, ".png")},
                         "下载单帧失败")
                     .Flags({Required(row::Int("frame-index", "", "帧序号", 0)),
                             row::Str("format", "", "格式: dcm|png", "png")}));
  // The suffix keeps the default name apart from a frame's: i1_thumb.png beside i1_0.png.
  rows.push_back(FileRow("thumbnail <datasetId> <instanceCode>", "下载实例缩略图", 2,
                         "/instances/%s/thumbnail", ds2, {Arg(2), Literal("_thumb.png")},
                         "下载缩略图失败"));
  // The content may be video, pathology or something else, so the default name is the bare
  // instance code with no extension guessed.
  rows.push_back(FileRow("stream <datasetId> <instanceCode>", "下载实例原始流（视频/病理等）", 2,
                         "/instances/%s/stream", ds2, {Arg(2)}, "下载原始流失败"));
  // Built without FileRow because it has no default file name: when --out is absent the XML is
  // printed instead of saved.
  rows.push_back(Row("wsi-dzi <datasetId> <seriesCode>", "下载病理 DZI 描述 XML")
                     .Args(cli::ExactArgs(2))
                     .Flags({OutFlag("输出文件路径；不给时打印 XML")})
                     .Get(DatasetPath("/series/%s/wsi/dzi"), ds2)
                     .RawDownload("out", "获取 DZI 失败", kSaved));
  // Level, x and y are in the same order in the path and in the default name. Series s1 with level
  // 3, x 5 and y 7 requests /series/s1/wsi/tiles/3/5/7 and is saved as s1_3_5_7.jpg, so tiles of
  // one series do not overwrite each other.
  rows.push_back(FileRow("wsi-tile <datasetId> <seriesCode>", "下载病理瓦片", 2,
                         "/series/%s/wsi/tiles/%s/%s/%s",
                         {Arg(1), Arg(2), FlagValue("level"), FlagValue("x"), FlagValue("y")},
                         {Arg(2), sep, FlagValue("level"), sep, FlagValue("x"), sep, FlagValue("y"),
                          Literal(".jpg")},
                         "下载病理瓦片失败")
                     .Flags({Required(row::Int("level", "", "金字塔层级", 0)),
                             Required(row::Int("x", "", "瓦片 x", 0)),
                             Required(row::Int("y", "", "瓦片 y", 0))}));
  // All three arguments go into the path, but only the payload code names the file; .bin is the
  // extension to fall back on.
  rows.push_back(FileRow("annotation-payload <datasetId> <annotationCode> <payloadCode>",
                         "下载标注几何/掩膜载荷", 3, "/annotations/%s/payload/%s",
                         {Arg(1), Arg(2), Arg(3)}, {Arg(3)}, "下载标注载荷失败")
                     .DefaultExtension(".bin"));
}

// The groups are appended in this order, so it is also the order of the rows in the table.
std::vector<Row> BuildImagingRows() {
  std::vector<Row> rows;
  AddPublishRows(rows);
  AddCatalogueRows(rows);
  AddBrowsingRows(rows);
  AddDownloadRows(rows);
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::imaging

namespace kelbar::cmd::row {
// The table is a function-local static: it is set up once, on the first call, and the returned
// reference stays valid afterwards. It holds BuildImagingRows itself and not its result, so no row
// is built here. dataset-download does not fit the row form and comes in through extra.
const Table& ImagingTable() {
  static const Table table{.use = "imaging",
                           .shortDesc = "影像数据集：发布流程 / 数据集清单 / 浏览下载",
                           .rows = imaging::BuildImagingRows,
                           .extra = imaging::AddDatasetDownload};
  return table;
}
}  // namespace kelbar::cmd::row
