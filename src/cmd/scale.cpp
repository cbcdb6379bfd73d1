// The scale group: clinical scales and questionnaires (categories, scale
// definitions, a patient's answers), declared as rows.
#include <string>
#include <vector>

#include "cmd/engine/records_list.h"
#include "cmd/engine/registry.h"

// Each group keeps its helpers in a namespace of its own: the group files
// are compiled together in unity batches.
namespace kelbar::cmd::scale {
namespace {

using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Row;

constexpr const char* kBase = "/api/v1/webconsole/scale";

std::string ApiPath(const char* rest) { return std::string(kBase) + rest; }

void RenderCategories(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(
      ctx, data,
      "量表分类 (%d 个):", {{"ID", "id"}, {"分类名称", "categoryName"}, {"创建时间", "createTime"}},
      "暂无量表分类");
}

void RenderScales(Context& ctx, const Json& data, const row::Inputs&) {
  records::RenderTitledList(ctx, data, "量表列表 (%d 个):",
                            {{"ScaleUUID", "uuid"},
                             {"代码", "scaleCode"},
                             {"量表名称", "scaleName"},
                             {"类型", "scaleType"},
                             {"版本", "version"}},
                            "未找到量表定义");
}

// The file's answers; the patient and the scale always come from the
// command line, replacing members of the same name.
row::BodySpec AnswersFile() {
  row::BodySpec b = row::FileBody(row::FileShape::Object, false);
  b.fileRequired = true;
  b.fileError = "";
  b.overrides = {{"patientIndex", Arg(1), row::Send::Always},
                 {"scaleId", Arg(2), row::Send::Always}};
  return b;
}

std::vector<Row> BuildScaleRows() {
  std::vector<Row> rows;
  rows.push_back(Row("categories", "查询量表分类字典")
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/categories"))
                     .Progress("正在查询量表分类...")
                     .OneTable()
                     .Render(RenderCategories));
  // -t means --type here; the global -t (--token) keeps its meaning elsewhere.
  rows.push_back(Row("list", "查询可用量表字典列表")
                     .Flags({row::Str("category", "c", "按分类ID过滤"),
                             row::Str("type", "t", "按量表类型过滤"), JsonFlag()})
                     .Get(ApiPath("/list"))
                     .Query("categoryId", FlagValue("category"))
                     .Query("scaleType", FlagValue("type"))
                     .Progress("正在查询量表...")
                     .OneTable()
                     .Render(RenderScales));
  rows.push_back(Row("data <scaleId>", "查询量表控件结构与题目定义")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/data/%s"), {Arg(1)})
                     .Progress("正在查询量表定义..."));
  rows.push_back(Row("data-get <patientIndex> <scaleId>", "获取患者已填报的量表作答记录")
                     .Args(cli::ExactArgs(2))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/data"))
                     .Query("patientIndex", Arg(1))
                     .Query("scaleId", Arg(2))
                     .Progress("正在查询量表作答记录..."));
  rows.push_back(Row("data-save <patientIndex> <scaleId>", "保存患者量表作答数据 (-f <jsonFile>)")
                     .Args(cli::ExactArgs(2))
                     .Flags({row::Str("file", "f", "量表答案 JSON 文件路径"), JsonFlag()})
                     .Post(ApiPath("/data/save"))
                     .Body(AnswersFile())
                     .Progress("正在保存量表作答...")
                     .FailPrefix("保存失败:")
                     .SuccessOutput("量表作答数据保存成功"));
  for (auto& r : rows) {
    if (r.failPrefix.empty()) r.failPrefix = "查询失败:";
  }
  return rows;
}

}  // namespace
}  // namespace kelbar::cmd::scale

namespace kelbar::cmd::row {
const Table& ScaleTable() {
  static const Table table{
      .use = "scale", .shortDesc = "临床量表与问卷评估", .rows = scale::BuildScaleRows};
  return table;
}
}  // namespace kelbar::cmd::row
