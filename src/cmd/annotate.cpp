// The annotate group: the annotation work on a gold-standard collection
// (dispatching jobs, progress, one's own jobs, submission, rejection and
// completion, label data, the review side), declared as rows. The
// module comes from -m or the trailing [moduleId], as in the gtdb group;
// every reply's data is printed as indented JSON.
#include <string>
#include <utility>
#include <vector>

#include "cmd/engine/registry.h"

namespace kelbar::cmd::annotate {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::ModuleValue;
using row::Required;
using row::Row;
using row::Send;
using row::Type;

// Maps the annotation endpoints under the gtdb base path to a table of command rows; nothing here
// sends a request itself. A row joins a usage text, its flags, a path pattern with the ordered
// sources for its %s marks, and the query or body values drawn from those flags. BuildAnnotateRows
// lets two builders append to one vector, and AnnotateTable hands out that function inside a table
// made once. The first %s of a path belongs to the module, so the source lists here begin with
// ModuleValue().
constexpr const char* kBase = "/api/v1/webconsole/gtdb/%s";
// This group's wording of an unreadable form or label file.
constexpr const char* kFileError = "读取表单失败";
constexpr const char* kTypeUsage = "资产类型: dicom|pathology|video|image";

// The base keeps its own %s and rest adds its marks after it: "/jobs/%s" becomes
// "/api/v1/webconsole/gtdb/%s/jobs/%s", which needs two sources in that order.
std::string ApiPath(const std::string& rest) { return kBase + rest; }

// Fits paths with one mark beyond the base. With module m1 and first argument j7,
// "/jobs/%s/submit" ends as gtdb/m1/jobs/j7/submit; swapping the sources would still compile but
// address the wrong resource.
std::vector<row::Source> ModuleAnd1() { return {ModuleValue(), Arg(1)}; }
// Label paths: the module, the asset type segment, then the first argument.
std::vector<row::Source> ModuleTypeAnd1() { return {ModuleValue(), FlagValue("type"), Arg(1)}; }

// The chosen value becomes a path segment in the label rows. The choices and the names in
// kTypeUsage are separate texts, so a new type has to be added to both.
row::FlagSpec TypeFlag() {
  row::FlagSpec f = row::Str("type", "", kTypeUsage, "dicom");
  f.choices = {"dicom", "pathology", "video", "image"};
  return f;
}

void AddJobRows(std::vector<Row>& rows) {
  // --items and --users are accepted; the form built from flags carries
  // neither (a -f form can carry what the server takes).
  rows.push_back(
      Row("dispatch [moduleId]", "为集合条目派发标注任务")
          .Flags({row::Str("collection", "c", "集合ID"), row::Str("schema", "s", "体系ID"),
                  row::Str("items", "", "条目ID列表"), row::Str("users", "", "用户ID列表"),
                  row::Int("priority", "", "优先级", 0),
                  row::Str("file", "f", "派发表单 JSON 文件"), JsonFlag()})
          .Post(ApiPath("/jobs/dispatch"), {ModuleValue()})
          .Body([] {
            // The lambda is called on the spot, while the row is being built, so Body() receives a
            // finished BodySpec; the extra step is there to set the error and dry-run texts on
            // what FileOrForm returns. Priority has the default 0 and is declared Send::Positive,
            // so 0 stands for "not given".
            row::BodySpec b =
                row::FileOrForm({{"collectionId", FlagValue("collection")},
                                 {"schemaId", FlagValue("schema")},
                                 {"priority", FlagValue("priority"), Send::Positive, Type::Int}});
            b.fileError = kFileError;
            b.dryRunUsage = "只打印表单";
            return b;
          }()));
  // Collection and status are optional filters here, unlike the required flags of selections
  // further down.
  rows.push_back(Row("progress [moduleId]", "标注任务总体进度")
                     .Flags({row::Str("collection", "c", "集合ID"),
                             row::Str("status", "", "状态过滤"), JsonFlag()})
                     .Get(ApiPath("/jobs/progress"), {ModuleValue()})
                     .Paged(row::PagePageSize())
                     .Query("collectionId", FlagValue("collection"))
                     .Query("status", FlagValue("status")));
  rows.push_back(Row("mine [moduleId]", "查询分配给我的标注任务")
                     .Flags({row::Str("collection", "c", "集合ID"),
                             row::Str("status", "", "任务状态"), JsonFlag()})
                     .Get(ApiPath("/jobs/mine"), {ModuleValue()})
                     .Paged(row::PagePageSize())
                     .Query("collectionId", FlagValue("collection"))
                     .Query("status", FlagValue("status")));
  // The module comes second on the command line but first in the path, which is why the sources
  // are named and not taken in argument order.
  rows.push_back(Row("item-jobs <itemId> [moduleId]", "条目关联的任务列表")
                     .Flags({row::Str("schema", "", "标注体系ID"), JsonFlag()})
                     .Get(ApiPath("/items/%s/jobs"), ModuleAnd1())
                     .Query("schemaId", FlagValue("schema")));
  rows.push_back(Row("job <jobId> [moduleId]", "获取单个标注任务详情")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/jobs/%s"), ModuleAnd1()));
  rows.push_back(Row("submit <jobId> [moduleId]", "提交标注任务进入审核")
                     .Flags({JsonFlag()})
                     .Post(ApiPath("/jobs/%s/submit"), ModuleAnd1()));
  // The reason is a required flag and is declared Send::Always, so the two have to stay together:
  // without Required, the body could carry a reason nobody gave.
  rows.push_back(Row("reject <jobId> [moduleId]", "退回标注任务")
                     .Flags({Required(row::Str("reason", "", "退回原因")), JsonFlag()})
                     .Post(ApiPath("/jobs/%s/reject"), ModuleAnd1())
                     .Body(row::Form({{"reason", FlagValue("reason"), Send::Always}})));
  rows.push_back(Row("complete <jobId> [moduleId]", "完成任务（审核通过）")
                     .Flags({JsonFlag()})
                     .Post(ApiPath("/jobs/%s/complete"), ModuleAnd1()));
}

void AddLabelAndReviewRows(std::vector<Row>& rows) {
  // Collection, schema and item are required together and the reviewer merely narrows the query.
  // The flag names differ from the query keys (item becomes itemId), so renaming a flag means
  // changing its FlagValue too.
  rows.push_back(Row("selections [moduleId]", "审核优选结果")
                     .Flags({Required(row::Str("collection", "c", "集合ID")),
                             Required(row::Str("schema", "s", "体系ID")),
                             Required(row::Str("item", "", "条目ID")),
                             row::Str("reviewer", "", "审核员ID"), JsonFlag()})
                     .Get(ApiPath("/selections"), {ModuleValue()})
                     .Query("collectionId", FlagValue("collection"))
                     .Query("schemaId", FlagValue("schema"))
                     .Query("itemId", FlagValue("item"))
                     .Query("reviewerId", FlagValue("reviewer")));
  // The module, the type and the file are checked together, before the
  // file is read.
  const char* labelSaveMissing = "必须提供 -m, --module, --type 和 -f, --file";
  // The path ends after the asset type, so it takes two sources and no argument: module m1 with
  // type video gives gtdb/m1/video/labels. The module is the first positional argument here, hence
  // the 1 in PositionalModule.
  rows.push_back(
      Row("label-save [moduleId]", "保存标注数据 (-f <jsonFile>)")
          .Module(row::PositionalModule(1, labelSaveMissing))
          .Flags({TypeFlag(), Required(row::Str("file", "f", "标注 JSON 文件")), JsonFlag()})
          .Check({"type", "file"}, labelSaveMissing)
          .Post(ApiPath("/%s/labels"), {ModuleValue(), FlagValue("type")})
          .Body([] {
            row::BodySpec b = row::FileBody(row::FileShape::Any);
            b.fileError = kFileError;
            b.dryRunUsage = "只打印表单";
            return b;
          }()));
  // Three marks and three sources: label L7 in module m1 with the default type gives
  // gtdb/m1/dicom/labels/L7. A label of another type needs --type, as the type is part of its
  // address.
  rows.push_back(Row("label-get <labelId> [moduleId]", "查询标注详情")
                     .Flags({TypeFlag(), JsonFlag()})
                     .Get(ApiPath("/%s/labels/%s"), ModuleTypeAnd1()));
  rows.push_back(Row("label-job <jobId> [moduleId]", "查询任务名下的标注列表")
                     .Flags({TypeFlag(), JsonFlag()})
                     .Get(ApiPath("/%s/labels/jobs/%s"), ModuleTypeAnd1()));
  // Shares its path with label-get and differs by the HTTP method, so the guard is what sets a
  // confirmation before the deletion.
  rows.push_back(Row("label-delete <labelId> [moduleId]", "删除标注数据")
                     .Flags({TypeFlag()})
                     .Delete(ApiPath("/%s/labels/%s"), ModuleTypeAnd1())
                     .Guard("删除标注记录", "确认删除"));
  rows.push_back(
      Row("review-status [moduleId]", "查看审核体系进度状态")
          .Flags({row::Str("item", "", "条目ID"), row::Str("schema", "", "体系ID"), JsonFlag()})
          .Get(ApiPath("/review/schema-status"), {ModuleValue()})
          .Query("itemId", FlagValue("item"))
          .Query("schemaId", FlagValue("schema")));
  // One text serves both Module and Check, so a missing module and a missing schema are reported
  // alike. It is a string literal, so the pointer stays valid after this function returns.
  const char* reviewMissing = "必须提供 -m, --module 和 --schema";
  // The item ID takes the first position, so the optional module is argument 2 here, not 1 as in
  // label-save; the number must follow the usage text.
  rows.push_back(Row("review-complete <itemId> [moduleId]", "条目审核闭环完成")
                     .Module(row::PositionalModule(2, reviewMissing))
                     .Flags({Required(row::Str("schema", "", "标注体系ID")), JsonFlag()})
                     .Check({"schema"}, reviewMissing)
                     .Post(ApiPath("/review/items/%s/complete"), ModuleAnd1())
                     .Body(row::Form({{"schemaId", FlagValue("schema"), Send::Always}}))
                     .Guard("闭环条目审核", "确认执行"));
}

std::vector<Row> BuildAnnotateRows() {
  std::vector<Row> rows;
  AddJobRows(rows);
  AddLabelAndReviewRows(rows);
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::annotate

namespace kelbar::cmd::row {
// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. It holds the row builder as a function; making the table does not build the rows.
const Table& AnnotateTable() {
  static const Table table{.use = "annotate",
                           .shortDesc = "金标准标注派单、录入与质检审核",
                           .rows = annotate::BuildAnnotateRows};
  return table;
}
}  // namespace kelbar::cmd::row
