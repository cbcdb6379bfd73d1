// bigquery tree, query and wizard: the field tree through FormatTree, the
// custom query as a table of at most eight columns, and the interactive
// wizard that asks for an expression and a page size.
#include <charconv>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/bigquery.h"
#include "cmd/bigquery/cmds.h"
#include "cmd/engine/output.h"
#include "cmd/engine/prompt.h"
#include "cmd/engine/table_writer.h"
#include "cmd/engine/text_sink.h"
#include "cmd/module_render.h"
#include "json/json_text.h"
#include "ui/ui.h"
#include "util/text.h"

namespace kelbar::cmd::bigquery {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Limits the columns taken from the data, not the width of the table: a wider record gets one
// further column of "...", nine in all.
constexpr size_t kMaxColumns = 8;

// The default root "-1" stands for the whole tree, and RunTree compares against that exact text.
struct TreeOptions {
  std::string root = "-1";
  bool json = false;
};

void RunTree(Context& ctx, const TreeOptions& o, const std::string& moduleId) {
  ctx.RequireAuth();
  // An empty --root counts as the default, so it fetches the whole tree instead of asking for a
  // node whose ID is empty.
  bool whole = o.root.empty() || o.root == "-1";
  auto tree = WithProgress(ctx, "正在加载查询字段树...", [&] {
    return whole ? client::GetBigQueryTree(ctx.client(), moduleId)
                 : client::GetBigQueryNodes(ctx.client(), moduleId, o.root);
  });
  // The tree is dereferenced right below without another check, so this relies on FailLine ending
  // the run.
  if (!tree) FailLine(ctx, "加载失败:", tree.error().message);
  // Both outputs start from this TreeNode. The JSON is therefore built back from the converted
  // node and is not the server's reply as received.
  ui::TreeNode node = ui::TreeNodeFromJson(*tree);
  if (ctx.output.Json()) return PrintValue(ctx, ui::TreeNodeToJson(node));
  SectionTitle(ctx, "查询字段树:");
  for (const auto& line : ui::FormatTree(node, "", true, ctx.style.colors)) {
    ctx.io.out << line << "\n";
  }
}

struct QueryOptions {
  std::string queue, expression, fields, order;
  int current = 1;
  int size = 10;
  bool json = false;
};

// ceil(total / size); 0 when size is not positive.
long long PageCount(long long total, long long size) {
  if (size <= 0) return 0;
  // Adding size - 1 before the integer division rounds up: 21 records at 10 a page give 30 / 10 =
  // 3, 20 give 29 / 10 = 2, and 0 give 9 / 10 = 0.
  return (total + size - 1) / size;
}

// The field list comes before the check for records, so a query that matches nothing still shows
// its fields.
void PrintResult(Context& ctx, const client::BigQueryResult& r) {
  if (!r.fields.empty()) {
    SectionTitle(ctx, "查询字段:", false);
    for (const auto& f : r.fields) {
      ctx.io.out << "  • " << catalogue::FirstText(f, {"name", "title"}) << "\n";
    }
    ctx.io.out << "\n";
  }
  const auto& records = r.data.records;
  // This return must stay ahead of the column search, which calls front() and needs at least one
  // record.
  if (records.empty()) return EmptyNote(ctx, "暂无数据");
  std::vector<std::string> columns;
  // The first record alone decides the columns. A key that turns up only in later records gets no
  // column.
  for (const auto& [key, value] : records.front().items()) {
    if (columns.size() == kMaxColumns) break;
    columns.push_back(key);
  }
  // A record with exactly 8 keys is shown whole, while one with 9 shows its first 8 and then
  // "...".
  bool more = records.front().size() > kMaxColumns;
  TableCells rows;
  for (const auto& rec : records) {
    std::vector<std::string> cells;
    for (const auto& key : columns) {
      auto it = rec.find(key);
      // A missing key and a null both become an empty cell, so each row keeps as many cells as
      // there are headings.
      cells.push_back(it == rec.end() || it->is_null() ? "" : jsonfmt::ValueText(*it));
    }
    if (more) cells.push_back("...");
    rows.push_back(std::move(cells));
  }
  // Added after the rows are built, because the loop above looks up each entry of columns as a key
  // and would search the records for "...".
  if (more) columns.push_back("...");
  PrintTable(ctx, "查询结果 (共 " + std::to_string(r.data.total) + " 条):", columns, rows,
             TableEnd::BlankLine);
  // Page, size and total come from the reply, not from the flags, so the line shows what the
  // server says it used.
  ctx.io.out << catalogue::Gray(ctx, "第 " + std::to_string(r.data.current) + "/" +
                                         std::to_string(PageCount(r.data.total, r.data.size)) +
                                         " 页，每页 " + std::to_string(r.data.size) + " 条")
             << "\n";
}

void RunQuery(Context& ctx, const QueryOptions& o, const std::string& moduleId) {
  ctx.RequireAuth();
  // Only the expression, fields and order travel in the body; the queue, page and page size are
  // handed to BigQueryCustom separately.
  Json body = QueryBody(o.expression, o.fields, o.order);
  auto result = WithProgress(ctx, "正在执行查询...", [&] {
    return client::BigQueryCustom(ctx.client(), moduleId, body, o.queue, o.current, o.size);
  });
  if (!result) FailLine(ctx, "查询失败:", result.error().message);
  if (ctx.output.Json()) return PrintValue(ctx, client::BigQueryResultToJson(*result));
  PrintResult(ctx, *result);
}

// A positive decimal page size, else 10.
int PageSize(const std::string& answer) {
  int n = 0;
  const char* b = answer.data();
  const char* e = b + answer.size();
  // from_chars accepts a minus sign but no plus sign, so one leading '+' is stepped over by hand
  // and "+20" gives 20.
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, n);
  // An empty answer or a lone "+" leaves b == e, "20x" stops before e, a number too big for int
  // sets ec, and "0" or "-5" is below 1. Each of them quietly becomes 10, without asking again.
  if (b == e || ec != std::errc() || p != e || n < 1) return 10;
  return n;
}

void RunWizard(Context& ctx, const std::string& moduleId) {
  ctx.RequireAuth();
  SectionTitle(ctx, "欢迎使用BigQuery交互式查询向导");
  // Only the first word of each answer counts; the rest of its line is dropped.
  std::string expression =
      catalogue::FirstWord(PromptLine(ctx, "输入查询表达式 (直接回车查询全部): "));
  // Asked after the expression, so the order of these two calls is the order of the answers when
  // input is piped in.
  int size = PageSize(catalogue::FirstWord(PromptLine(ctx, "每页显示条数 (默认 10): ")));
  Json body = Json::object();
  if (!expression.empty()) body["googleQuery"] = expression;
  // The text has no line break; the carriage return after it puts the cursor back at the start of
  // the line, and the flush shows it before the request blocks.
  ctx.io.out << "正在执行查询...";
  TextSink::WriteOwn(ctx.io.out, "\r");
  ctx.io.out << std::flush;
  // The wizard has no queue or page question: the queue is left empty and the first page is
  // fetched.
  auto result = client::BigQueryCustom(ctx.client(), moduleId, body, "", 1, size);
  if (!result) FailLine(ctx, "查询失败:", result.error().message);
  // There is no table form here; the wizard prints JSON whatever the output option says.
  PrintValue(ctx, client::BigQueryResultToJson(*result));
}

}  // namespace

Json QueryBody(const std::string& expression, const std::string& fieldsFlag,
               const std::string& order) {
  Json body = Json::object();
  if (!expression.empty()) body["googleQuery"] = expression;
  if (!fieldsFlag.empty()) {
    Json list = Json::array();
    // "a, b,,c" becomes ["a","b","c"]. A flag of just "," still sends fields, as an empty array.
    for (std::string& field : text::SplitCommaList(fieldsFlag, text::kAsciiSpace)) {
      list.push_back(std::move(field));
    }
    body["fields"] = std::move(list);
  }
  if (!order.empty()) body["orderString"] = order;
  return body;
}

void AddTree(cli::Command& g, Context& ctx) {
  // The flags write through raw pointers into this object and the run callback reads it later, so
  // the callback's shared_ptr is what keeps it alive after this function returns.
  auto o = std::make_shared<TreeOptions>();
  auto& c = g.Add("tree <moduleId>", "获取BigQuery查询字段树");
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->root, "root", "r", "-1", "根节点ID (默认 -1)");
  c.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出");
  // ctx is captured by reference and must outlive the command. ExactArgs(1) is what makes a[0]
  // valid.
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& a) { RunTree(ctx, *o, a[0]); };
}

// The defaults given to the flags repeat the initialisers in QueryOptions; change both together.
void AddQuery(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<QueryOptions>();
  auto& c = g.Add("query <moduleId>", "执行BigQuery自定义字段查询");
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->queue, "queue", "q", "", "队列ID");
  c.Flags().String(&o->expression, "expression", "e", "", "查询表达式 (Google语法)");
  c.Flags().String(&o->fields, "fields", "f", "",
                   "查询字段名称列表 (逗号分隔，服务端按中文名匹配)");
  c.Flags().String(&o->order, "order", "o", "", "排序字段");
  c.Flags().Int(&o->current, "current", "c", 1, "当前页码");
  c.Flags().Int(&o->size, "size", "s", 10, "每页数量");
  c.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& a) { RunQuery(ctx, *o, a[0]); };
}

void AddWizard(cli::Command& g, Context& ctx) {
  auto& c = g.Add("wizard <moduleId>", "交互式查询向导");
  c.args = cli::ExactArgs(1);
  c.run = [&ctx](cli::Command&, const std::vector<std::string>& a) { RunWizard(ctx, a[0]); };
}

}  // namespace kelbar::cmd::bigquery
