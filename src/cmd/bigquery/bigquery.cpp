// The bigquery group: field search, saved filters, default fields, the
// exports and the export history as rows; the field tree, the custom
// query table and the interactive wizard by hand (bigquery_query.cpp).
#include <string>
#include <vector>

#include "cmd/bigquery/cmds.h"
#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/table_writer.h"
#include "cmd/module_render.h"
#include "json/json_text.h"

namespace kelbar::cmd::bigquery {
namespace {

using catalogue::FirstText;
using catalogue::Green;
using jsonfmt::MemberText;
using row::Arg;
using row::FlagValue;
using row::JsonFlag;
using row::Row;
using row::Send;

// Declares the bigquery search endpoints as command rows and holds the functions that draw three
// of their replies as tables. A row names its path, query values and messages, and where it has a
// renderer, that function receives the reply's data as JSON. ApiPath puts the common prefix before
// a pattern whose %s is left for the row's sources to fill. The table at the end joins these rows
// with the commands that AddCommands attaches by hand.
std::string ApiPath(const char* rest) { return std::string("/api/v1/webconsole/search") + rest; }

// fieldType, else type, else datatype; "-" when none of them says anything.
std::string FieldType(const Json& f) {
  // FirstText answers "<nil>" when no key gives a text, and the table shows a dash for that. The
  // order of the keys is the order of preference.
  std::string t = FirstText(f, {"fieldType", "type", "datatype"});
  return t == "<nil>" ? "-" : t;
}

void RenderSearch(Context& ctx, const Json& data, const row::Inputs&) {
  // The order must match the cells pushed for a row below. The same headers serve the empty table,
  // so both outcomes have the same columns.
  const std::vector<std::string> headers = {"ID", "名称", "类型", "描述"};
  // Data that is not a list is treated like an empty one, so the loop below can rely on having an
  // array with at least one entry.
  if (!data.is_array() || data.empty()) return PrintEmptyTable(ctx, "未找到匹配的字段", headers);
  std::vector<std::vector<std::string>> rows;
  for (const auto& f : data) {
    rows.push_back({MemberText(f, "id"), FirstText(f, {"name", "title"}), FieldType(f),
                    catalogue::OrDash(f, "description")});
  }
  PrintTable(ctx, catalogue::Counted("找到 ", rows.size(), " 个匹配字段:"), headers, rows);
}

void RenderFilters(Context& ctx, const Json& data, const row::Inputs&) {
  const std::vector<std::string> headers = {"ID", "标题", "默认", "表达式"};
  if (!data.is_array() || data.empty()) return PrintEmptyTable(ctx, "暂无保存的过滤器", headers);
  std::vector<std::vector<std::string>> rows;
  for (const auto& f : data) {
    // value() throws on anything but an object, hence the check before it. A missing key gives
    // null, and null, 1 or the text "true" do not equal the boolean, so those filters show as not
    // default.
    bool isDefault = f.is_object() && f.value("isDefault", Json()) == Json(true);
    rows.push_back({MemberText(f, "id"), MemberText(f, "title"),
                    isDefault ? Green(ctx, "是") : "否", catalogue::OrDash(f, "expression")});
  }
  PrintTable(ctx, catalogue::Counted("已保存的过滤器 (", rows.size(), " 个):"), headers, rows);
}

void RenderFields(Context& ctx, const Json& data, const row::Inputs&) {
  std::vector<std::vector<std::string>> rows;
  // Unlike the two renderers above, an empty or non-list reply has no message of its own: the
  // heading is printed with a count of 0 and no rows follow.
  if (data.is_array()) {
    for (const auto& f : data) {
      rows.push_back({MemberText(f, "id"), FirstText(f, {"name", "title"}), FieldType(f),
                      catalogue::OrDash(f, "tableName", true),
                      catalogue::OrDash(f, "columnName", true)});
    }
  }
  PrintTable(ctx, catalogue::Counted("默认查询字段 (", rows.size(), " 个):"),
             {"ID", "名称", "类型", "表名", "列名"}, rows);
}

// Shared by both export commands; path needs one %s for the module ID, and saved holds a %s of its
// own for the finished message. The texts are all const char*, and ExcelExport takes progress
// before prefix while this function takes prefix first, so a mix-up would compile unnoticed.
Row Export(const char* use, const char* shortDesc, const char* path, const char* prefix,
           const char* progress, const char* saved) {
  return Row(use, shortDesc)
      .Args(cli::ExactArgs(1))
      .Get(ApiPath(path), {Arg(1)})
      .ExcelExport(progress, prefix, 1, saved);
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // Both arguments are mandatory: the first goes into the path, the second becomes q. "search m1
  // age" asks for /api/v1/webconsole/search/node/search/m1 with q=age and the default limit of 10.
  rows.push_back(Row("search <moduleId> <keyword>", "搜索BigQuery查询字段")
                     .Args(cli::ExactArgs(2))
                     .Flags({row::Str("node", "n", "指定父节点ID"),
                             row::Int("limit", "l", "结果数量限制", 10)})
                     .Get(ApiPath("/node/search/%s"), {Arg(1)})
                     .Query("q", Arg(2), Send::Always)
                     .Query("nodeId", FlagValue("node"))
                     .Query("limit", FlagValue("limit"), Send::Positive)
                     .QueryInOrder()
                     .Progress("正在搜索字段...")
                     .FailPrefix("搜索失败:")
                     .Decodes(DataShape::ObjectList)
                     .OneTable()
                     .Render(RenderSearch));
  rows.push_back(Row("filters <moduleId>", "获取已保存的查询过滤器列表")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/filters/%s"), {Arg(1)})
                     .Progress("正在加载过滤器列表...")
                     .FailPrefix("加载失败:")
                     .Decodes(DataShape::ObjectList)
                     .OneTable()
                     .Render(RenderFilters));
  // The flag is called filter but the server's key is filterId; it is optional. RenderFields reads
  // the reply by the keys of the field objects, so its columns do not depend on the flag.
  rows.push_back(Row("fields <moduleId>", "获取默认查询字段列表")
                     .Args(cli::ExactArgs(1))
                     .Flags({row::Str("filter", "f", "指定过滤器ID"), JsonFlag()})
                     .Get(ApiPath("/fields/%s"), {Arg(1)})
                     .Query("filterId", FlagValue("filter"))
                     .Progress("正在加载字段列表...")
                     .FailPrefix("加载失败:")
                     .Decodes(DataShape::ObjectList)
                     .OneTable()
                     .Render(RenderFields));
  rows.push_back(Export("export <moduleId>", "导出专病库查询数据到 Excel", "/export/%s",
                        "./bigquery_export_", "正在导出数据...", "查询结果已成功导出至: %s"));
  rows.push_back(Export("export-custom <moduleId>", "按自定义条件导出检索结果到 Excel",
                        "/export/custom/%s", "./custom_export_", "正在导出自定义检索结果...",
                        "自定义检索结果已成功导出至: %s"));
  // Sets no renderer and no decoded shape, unlike the list commands above, so a table for this
  // reply would need both a render function and a Decodes call.
  rows.push_back(Row("export-records <moduleId>", "查询专病库数据导出历史记录")
                     .Args(cli::ExactArgs(1))
                     .Flags({JsonFlag()})
                     .Get(ApiPath("/export/records/%s"), {Arg(1)})
                     .Progress("正在查询导出记录...")
                     .FailPrefix("查询失败:"));
  return rows;
}

// Passed to the table as its extra hook; it receives the group command, so the tree, query and
// wizard commands land beside the rows and their names must not clash with those.
void AddCommands(cli::Command& g, Context& ctx) {
  AddTree(g, ctx);
  AddQuery(g, ctx);
  AddWizard(g, ctx);
}

}  // namespace
}  // namespace kelbar::cmd::bigquery

namespace kelbar::cmd::row {
const Table& BigQueryTable() {
  // Built once, on the first call, and kept until the program ends. Rows and AddCommands are
  // stored as functions, so neither runs while the table is being made.
  static const Table table{.use = "bigquery",
                           .shortDesc = "BigQuery 高级查询相关命令",
                           .aliases = {"bq"},
                           .rows = bigquery::Rows,
                           .extra = bigquery::AddCommands};
  return table;
}
}  // namespace kelbar::cmd::row
