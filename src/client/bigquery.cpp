/*
 * Fetches a module's field trees and runs custom queries, turning reply text into checked values
 * and a result back into JSON for output. Both tree calls build a path and share TreeOf; a query
 * goes from body serialisation through RequestData to DecodeBigQueryResult. Rows stay OrderedJson
 * after decoding because their column order counts, while field descriptions are held as plain
 * Json.
 */
#include "client/bigquery.h"

#include "client/catalogue.h"
#include "json/json_text.h"

namespace kelbar::client {
namespace bigquery {
namespace {

constexpr std::string_view kTree = "/api/v1/webconsole/search/load/tree/%s";
constexpr std::string_view kNodes = "/api/v1/webconsole/search/tree/%s/%s";
constexpr std::string_view kCustom = "/api/v1/webconsole/search/query/custom/%s";

// Takes the path still wrapped in its Result, so a refused path segment comes back as the error
// before a request goes out. Empty reply data gives a JSON null, just like a literal null.
Result<Json> TreeOf(Client& c, const Result<std::string>& path) {
  if (!path) return std::unexpected(path.error());
  auto data = RequestData(c, "GET", *path);
  if (!data) return std::unexpected(data.error());
  if (data->empty()) return Json();
  auto parsed = jsonfmt::Parse(*data);
  if (!parsed) return Fail("解析返回数据失败: " + parsed.error().message);
  if (!parsed->is_object() && !parsed->is_null()) return Fail("解析返回数据失败: 字段树不是对象");
  return *parsed;
}

// The argument what serves the error text alone. Null elements are kept, so callers must expect
// them beside objects.
Result<std::vector<Json>> Objects(const Json& list, const char* what) {
  std::vector<Json> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return Fail(std::string("解析返回数据失败: ") + what + " 不是列表");
  for (const auto& e : list) {
    if (!e.is_object() && !e.is_null()) {
      return Fail(std::string("解析返回数据失败: ") + what + " 的元素不是对象");
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace
}  // namespace bigquery

OrderedJson BigQueryResultToJson(const BigQueryResult& r) {
  OrderedJson fields = OrderedJson::array();
  for (const auto& f : r.fields) fields.push_back(OrderedJson(f));
  OrderedJson records = OrderedJson::array();
  // The detour through Json sorts the row's keys: a record held as {"b":1,"a":2} is written as
  // {"a":2,"b":1}, while r keeps the server's order.
  for (const auto& rec : r.data.records) records.push_back(OrderedJson(Json(rec)));
  OrderedJson data = OrderedJson::object();
  data["records"] = std::move(records);
  data["total"] = r.data.total;
  data["current"] = r.data.current;
  data["size"] = r.data.size;
  OrderedJson out = OrderedJson::object();
  out["fields"] = std::move(fields);
  out["data"] = std::move(data);
  return out;
}

Result<BigQueryResult> DecodeBigQueryResult(std::string_view text) {
  BigQueryResult r;
  if (text.empty()) return r;
  auto parsed = jsonfmt::ParseOrdered(text);
  if (!parsed) return Fail("解析返回数据失败: " + parsed.error().message);
  if (parsed->is_null()) return r;
  if (!parsed->is_object()) return Fail("解析返回数据失败: 查询结果不是对象");
  // Objects and IntMember take plain Json, hence this copy. The rows are read from parsed further
  // down, since the copy has lost their column order.
  Json flat(*parsed);
  auto fields = bigquery::Objects(flat.value("fields", Json()), "fields");
  if (!fields) return std::unexpected(fields.error());
  r.fields = std::move(*fields);
  auto it = parsed->find("data");
  // Without data, the fields decoded so far are still returned, with an empty page and zero
  // counts.
  if (it == parsed->end() || it->is_null()) return r;
  if (!it->is_object()) return Fail("解析返回数据失败: data 不是对象");
  Json page(*it);
  auto total = catalogue::IntMember(page, "total");
  auto current = catalogue::IntMember(page, "current");
  auto size = catalogue::IntMember(page, "size");
  if (!total) return std::unexpected(total.error());
  if (!current) return std::unexpected(current.error());
  if (!size) return std::unexpected(size.error());
  r.data.total = *total;
  r.data.current = *current;
  r.data.size = *size;
  auto recs = it->find("records");
  if (recs == it->end() || recs->is_null()) return r;
  if (!recs->is_array()) return Fail("解析返回数据失败: records 不是列表");
  for (const auto& rec : *recs) {
    if (rec.is_null()) {
      // A null row turns into an empty object, so the number of rows is kept and records holds
      // nothing but objects.
      r.data.records.push_back(OrderedJson::object());
      continue;
    }
    if (!rec.is_object()) return Fail("解析返回数据失败: records 的元素不是对象");
    r.data.records.push_back(rec);
  }
  return r;
}

Result<Json> GetBigQueryTree(Client& c, const std::string& moduleId) {
  return bigquery::TreeOf(c, FormatPath(bigquery::kTree, {moduleId}));
}

Result<Json> GetBigQueryNodes(Client& c, const std::string& moduleId, const std::string& nodeId) {
  return bigquery::TreeOf(c, FormatPath(bigquery::kNodes, {moduleId, nodeId}));
}

Result<BigQueryResult> BigQueryCustom(Client& c, const std::string& moduleId, const Json& body,
                                      const std::string& queueId, long long current,
                                      long long size) {
  auto text = jsonfmt::CompactChecked(body);
  if (!text) return Fail("序列化请求体失败: " + text.error().message);
  auto path = FormatPath(bigquery::kCustom, {moduleId});
  if (!path) return std::unexpected(path.error());
  // The flag true keeps the parameters in the order written here; sorted by name, queueId would
  // come before size.
  const Query q(
      {{"current", std::to_string(current)}, {"size", std::to_string(size)}, {"queueId", queueId}},
      true);
  // JsonText sends the text as it is; it has already been serialised and checked above.
  auto data = RequestData(c, "POST", *path, JsonText{*text}, q);
  if (!data) return std::unexpected(data.error());
  return DecodeBigQueryResult(*data);
}

}  // namespace kelbar::client
