// The gtdb group: the gold-standard annotation database of one module
// (collections, members, measurement items, schemas, classes, items, the
// asset catalogue and the overview figures), declared as rows. Every
// command is one request whose reply's data is printed as indented JSON.
#include <string>
#include <utility>
#include <vector>

#include "cmd/engine/registry.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::gtdb {
namespace {

using row::Arg;
using row::FirstOf;
using row::FlagValue;
using row::JsonFlag;
using row::Literal;
using row::ModuleValue;
using row::Required;
using row::Row;
using row::Send;
using row::Type;

// Builds the command rows of the annotation database: four Add functions append to one vector, and
// the table at the end hands out the function that calls them. A row ties a command's usage and
// flags to an HTTP verb, a path format and the sources that fill its %s places. The base path ends
// in %s, so each source list here starts with ModuleValue(), and its length and order must match
// the places in the format. The rows only describe requests; none is sent from here.
constexpr const char* kBase = "/api/v1/webconsole/gtdb/%s";

// Returns a format and not a finished path: ApiPath("/items/%s") gives
// "/api/v1/webconsole/gtdb/%s/items/%s", still to be filled with the module and then the item ID.
std::string ApiPath(const std::string& rest) { return kBase + rest; }

// The module and the first positional argument: most paths start so.
std::vector<row::Source> ModuleAnd1() { return {ModuleValue(), Arg(1)}; }

// Keeps --file and its short form -f the same in each row that reads a body file; only the help
// text varies.
row::FlagSpec FileFlag(std::string usage) { return row::Str("file", "f", std::move(usage)); }

// ModuleAnd1() fits the rows whose path names a collection. Listing and saving collections have no
// ID in the path, so they pass the module alone.
void AddCollectionRows(std::vector<Row>& rows) {
  // The first positional argument may be the module itself, so the row names that position and the
  // text to show when neither it nor -m gives a module. In rows with a <collectionId>, position 1
  // belongs to the collection.
  rows.push_back(
      Row("collections [moduleId]", "列出本专病库下的金标准库集合")
          .Module(row::PositionalModule(1, "必须提供 -m, --module 或指定 <moduleId>"))
          .Flags({row::Str("asset-type", "", "按资产类型过滤: dicom|pathology|video|image"),
                  JsonFlag()})
          .Get(ApiPath("/collections"), {ModuleValue()})
          .Query("assetType", FlagValue("asset-type")));
  // The command line has the collection first and the module after it, while the path wants the
  // module first; ModuleAnd1() makes that swap. Collection c1 in module m1 becomes
  // .../gtdb/m1/collections/c1.
  rows.push_back(Row("collection-get <collectionId> [moduleId]", "集合详情")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/collections/%s"), ModuleAnd1()));
  // Creating and updating share one POST path, so only the id in the body tells them apart. Flag
  // names and JSON keys differ, which is why each pair is spelled out: --asset-type becomes
  // assetType.
  rows.push_back(
      Row("collection-save [moduleId]", "新建/更新集合（-f 传 CollectionForm；JSON 带 id 即更新）")
          .Flags({FileFlag("CollectionForm JSON 文件"), row::Str("id", "", "集合ID（更新用）"),
                  row::Str("name", "", "集合名称"), row::Str("description", "", "描述"),
                  row::Str("asset-type", "", "资产类型: dicom|pathology|video|image"),
                  row::Str("modality", "", "DICOM 模态"), row::Str("dimension", "", "维度: 2d|3d"),
                  JsonFlag()})
          .Post(ApiPath("/collections"), {ModuleValue()})
          .Body(row::FileOrForm({{"id", FlagValue("id")},
                                 {"name", FlagValue("name")},
                                 {"description", FlagValue("description")},
                                 {"assetType", FlagValue("asset-type")},
                                 {"modality", FlagValue("modality")},
                                 {"dimension", FlagValue("dimension")}})));
  // Guard takes the name of the action and the confirmation text. Each delete row of this group
  // carries one, and a new one should too.
  rows.push_back(Row("collection-delete <collectionId> [moduleId]", "删除集合")
                     .Delete(ApiPath("/collections/%s"), ModuleAnd1())
                     .Guard("删除金标准集合", "确认删除"));
  // Archiving is a POST but is guarded like the deletes, so the verb alone doesn't tell which rows
  // ask for confirmation.
  rows.push_back(Row("collection-archive <collectionId> [moduleId]", "归档集合")
                     .Post(ApiPath("/collections/%s/archive"), ModuleAnd1())
                     .Guard("归档金标准集合", "确认归档"));
  rows.push_back(Row("members <collectionId> [moduleId]", "集合成员列表（标注员与审核员）")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/collections/%s/members"), ModuleAnd1()));
  // Type::List turns the comma-separated text into a list: --annotators a,b gives annotatorIds two
  // entries. Type is the fourth value of a field, so Send::NonEmpty has to be written out before
  // it. It also keeps a role whose flag is empty out of the form.
  rows.push_back(
      Row("members-set <collectionId> [moduleId]", "配置集合成员")
          .Flags({FileFlag("成员配置 JSON 文件"), row::Str("annotators", "", "标注员ID，逗号分隔"),
                  row::Str("reviewers", "", "审核员ID，逗号分隔")})
          .Post(ApiPath("/collections/%s/members"), ModuleAnd1())
          .Body(row::FileOrForm(
              {{"annotatorIds", FlagValue("annotators"), Send::NonEmpty, Type::List},
               {"reviewerIds", FlagValue("reviewers"), Send::NonEmpty, Type::List}})));
  // Both filters travel as query parameters, so the path stays the same with or without them. In
  // class-list, by contrast, --schema selects another path.
  rows.push_back(Row("measurement-items <collectionId> [moduleId]", "集合量化指标项")
                     .Flags({row::Str("schema", "", "标注体系ID"),
                             row::Str("class", "", "标注类别ID"), JsonFlag()})
                     .Get(ApiPath("/collections/%s/measurement-items"), ModuleAnd1())
                     .Query("schemaId", FlagValue("schema"))
                     .Query("classId", FlagValue("class")));
}

// Schemas and classes are listed and created below a collection, but read, changed or deleted by
// their own ID, so those rows take no collection argument.
void AddSchemaAndClassRows(std::vector<Row>& rows) {
  rows.push_back(Row("schema-list <collectionId> [moduleId]", "集合下的标注体系列表")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/collections/%s/schemas"), ModuleAnd1()));
  rows.push_back(Row("schema-get <schemaId> [moduleId]", "标注体系详情")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/schemas/%s"), ModuleAnd1()));
  // Send::Always keeps the three keys in the form even when their flags are empty. The fields of
  // collection-save don't ask for this, so don't copy one form's fields to the other without
  // checking what an omitted flag should send.
  rows.push_back(
      Row("schema-create <collectionId> [moduleId]", "新建标注体系")
          .Flags({FileFlag("SchemaForm JSON 文件"), row::Str("name", "", "体系名称"),
                  row::Str("description", "", "描述"), row::Str("schema-type", "", "体系类型"),
                  JsonFlag()})
          .Post(ApiPath("/collections/%s/schemas"), ModuleAnd1())
          .Body(row::FileOrForm({{"name", FlagValue("name"), Send::Always},
                                 {"description", FlagValue("description"), Send::Always},
                                 {"schemaType", FlagValue("schema-type"), Send::Always}})));
  // With --schema the classes of that schema: collection, then schema.
  rows.push_back(Row("class-list <collectionId> [moduleId]", "集合/体系下的标注类别列表")
                     .Flags({row::Str("schema", "", "标注体系ID"), JsonFlag()})
                     .Get(ApiPath("/collections/%s/classes"), ModuleAnd1())
                     .When("schema", ApiPath("/collections/%s/%s/classes"),
                           {ModuleValue(), Arg(1), FlagValue("schema")}));
  // The schema ID follows the collection ID with no word between them: m1, c1 and s1 give
  // .../gtdb/m1/collections/c1/s1/classes, the path class-list takes with --schema. With two IDs
  // in the path, ModuleAnd1() would be one source short.
  rows.push_back(
      Row("class-create <collectionId> <schemaId> [moduleId]", "新建标注类别")
          .Flags({FileFlag("ClassForm JSON 文件"), row::Str("name", "", "类别名称"),
                  row::Str("class-code", "", "类别代码"),
                  row::Str("color", "", "颜色Hex (#ff0000)"),
                  row::Str("geometry", "", "几何形状: polygon|rectangle|circle|point"), JsonFlag()})
          .Post(ApiPath("/collections/%s/%s/classes"), {ModuleValue(), Arg(1), Arg(2)})
          .Body(row::FileOrForm({{"name", FlagValue("name"), Send::Always},
                                 {"classCode", FlagValue("class-code"), Send::Always},
                                 {"colorHex", FlagValue("color"), Send::Always},
                                 {"segmentation.geometry", FlagValue("geometry")}})));
  // The new values come from the file alone; no flag sets a single field. Required() covers a
  // missing -f, and the body spec covers one given with an empty name.
  rows.push_back(Row("class-update <classId> [moduleId]", "更新标注类别")
                     .Flags({Required(FileFlag("ClassForm JSON 文件")), JsonFlag()})
                     .Put(ApiPath("/classes/%s"), ModuleAnd1())
                     .Body([] {
                       // FileShape::Any puts no demand on the kind of JSON value in the file. The
                       // lambda is called on the spot, so Body() receives the spec with its extra
                       // setting already made.
                       row::BodySpec b = row::FileBody(row::FileShape::Any);
                       b.fileRequired = true;  // -f "" still reads and fails
                       return b;
                     }()));
  rows.push_back(Row("class-delete <classId> [moduleId]", "删除标注类别")
                     .Delete(ApiPath("/classes/%s"), ModuleAnd1())
                     .Guard("删除标注类别", "确认删除"));
}

// Items split the same way as classes: listing and adding go through the collection, while reading
// and removing need just the item ID.
void AddItemRows(std::vector<Row>& rows) {
  rows.push_back(Row("item-list <collectionId> [moduleId]", "查询集合内的数据条目 (Items) 列表")
                     .Flags({row::Str("asset-type", "", "资产类型"), row::Str("status", "", "状态"),
                             JsonFlag()})
                     .Get(ApiPath("/collections/%s/items"), ModuleAnd1())
                     .Paged(row::PagePageSize())
                     .Query("assetType", FlagValue("asset-type"))
                     .Query("status", FlagValue("status")));
  // The IDs come only from --asset-ids; there is no file to fall back on, hence Required(). The
  // text "a1,a2" is sent as a list of two.
  rows.push_back(
      Row("item-add <collectionId> [moduleId]", "向集合添加资产条目")
          .Flags({Required(row::Str("asset-ids", "", "资产ID列表，逗号分隔")), JsonFlag()})
          .Post(ApiPath("/collections/%s/items"), ModuleAnd1())
          .Body([] {
            row::BodySpec b =
                row::Form({{"assetIds", FlagValue("asset-ids"), Send::Always, Type::List}}, true);
            // Help text for the dry run. It is set on the local spec before Body() receives it.
            b.dryRunUsage = "只打印将要提交的请求";
            return b;
          }()));
  rows.push_back(Row("item-get <itemId> [moduleId]", "获取条目详情")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/items/%s"), ModuleAnd1()));
  rows.push_back(Row("item-delete <itemId> [moduleId]", "从集合移除条目")
                     .Delete(ApiPath("/items/%s"), ModuleAnd1())
                     .Guard("移除集合条目", "确认移除"));
}

// Assets belong to the module and not to a collection, so no path here names a collection.
// Position 1, where a row uses it, holds a UID, an asset ID or a section, so the module comes from
// the flag, which each row demands with ModuleFlag(true).
void AddAssetRows(std::vector<Row>& rows) {
  // The plain listings differ in just these three values, so another asset kind with the same
  // paging needs only one more entry in the loop.
  struct Listing {
    const char* name;
    const char* shortDesc;
    const char* segment;  // part of the format: "dicom/studies" stays two segments
  };
  // Each takes any positional arguments and ignores them.
  for (const Listing& l : {Listing{"asset-pathology", "病理资产列表", "pathology"},
                           Listing{"asset-video", "视频资产列表", "video"},
                           Listing{"asset-image", "图片资产列表", "image"},
                           Listing{"asset-dicom", "DICOM 检查列表", "dicom/studies"}}) {
    // The strings are literals and outlive the loop, so a row may keep the pointers. The segment
    // joins the format before any source is filled in: the last entry asks for
    // .../assets/dicom/studies.
    rows.push_back(Row(l.name, l.shortDesc)
                       .Module(row::ModuleFlag(true))
                       .Flags({JsonFlag()})
                       .Get(ApiPath("/assets/") + l.segment, {ModuleValue()})
                       .Paged(row::PagePageSize()));
  }
  // The DICOM listings go down one level at a time: asset-dicom gives studies, this row the series
  // of one study, and asset-sops the instances of one series. The last needs no study UID, as its
  // path starts from the series.
  rows.push_back(Row("asset-series <studyInstanceUid>", "DICOM 检查下的序列列表")
                     .Args(cli::ExactArgs(1))
                     .Module(row::ModuleFlag(true))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/assets/dicom/studies/%s/series"), ModuleAnd1()));
  rows.push_back(Row("asset-sops <seriesInstanceUid>", "DICOM 序列下的实例列表")
                     .Args(cli::ExactArgs(1))
                     .Module(row::ModuleFlag(true))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/assets/dicom/series/%s/sops"), ModuleAnd1()));
  rows.push_back(Row("asset-search", "资产检索")
                     .Module(row::ModuleFlag(true))
                     .Flags({row::Str("keyword", "", "关键词"),
                             row::Str("asset-type", "", "资产类型"), JsonFlag()})
                     .Get(ApiPath("/assets/search"), {ModuleValue()})
                     .Query("keyword", FlagValue("keyword"))
                     .Query("assetType", FlagValue("asset-type")));
  // Shared by the module check and the asset type check, so the user reads the whole requirement
  // whichever of the two is missing.
  const char* assetGetMissing = "必须提供 -m, --module 和 --asset-type";
  // The asset type is a path segment here, not a filter as in asset-search: type dicom and ID a7
  // give .../assets/dicom/a7. The flag's value stands before the positional ID, so the order of
  // the sources matters.
  rows.push_back(
      Row("asset-get <assetId>", "资产元数据详情")
          .Args(cli::ExactArgs(1))
          .Module(row::ModuleFlag(true, assetGetMissing))
          .Flags({Required(row::Str("asset-type", "", "资产类型: dicom|pathology|video|image")),
                  JsonFlag()})
          .Check({"asset-type"}, assetGetMissing)
          .Get(ApiPath("/assets/%s/%s"), {ModuleValue(), FlagValue("asset-type"), Arg(1)}));
  // FirstOf falls back to the literal when no section is given, so a bare overview command asks
  // for .../overview/summary instead of leaving the last place empty.
  rows.push_back(
      Row("overview [section]",
          "金标准全景概览指标 "
          "(summary|collections|asset-types|asset-trend|jobs-trend|active-users)")
          .Args(cli::MaximumNArgs(1))
          .Module(row::ModuleFlag(true))
          .Flags({JsonFlag()})
          .Get(ApiPath("/overview/%s"), {ModuleValue(), FirstOf({Arg(1), Literal("summary")})}));
}

// Rows come out in the order of these calls, and within each call in the order they are pushed.
std::vector<Row> BuildGtdbRows() {
  std::vector<Row> rows;
  AddCollectionRows(rows);
  AddSchemaAndClassRows(rows);
  AddItemRows(rows);
  AddAssetRows(rows);
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::gtdb

namespace kelbar::cmd::row {
// The static local is built on the first call and lives until the program ends, so the returned
// reference stays valid. It holds the builder function and not the rows, so fetching the table
// builds none of them.
const Table& GtdbTable() {
  static const Table table{.use = "gtdb",
                           .shortDesc = "金标准标注库 (Ground Truth Database / GTA) 管理",
                           .rows = gtdb::BuildGtdbRows};
  return table;
}
}  // namespace kelbar::cmd::row
