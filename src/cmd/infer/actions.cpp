// The actions of the infer rows that build what they send themselves: the
// batch body (a whole -f form, or flags with an items file) and the feature
// predictions (a JSON file sent as one compact query value).
#include <string>

#include "cmd/engine/output.h"
#include "cmd/infer/cmds.h"
#include "json/json_text.h"

namespace kelbar::cmd::infer {
namespace {

// The -f form or the items file, of the shape wanted; else the error line
// "<what>: <reason>".
Json ReadShaped(Context& ctx, const std::string& path, bool wantArray, const std::string& what) {
  auto value = ReadJsonFile(path);
  if (!value) ErrorLine(ctx, what + ": " + value.error().message);
  if (wantArray ? !value->is_array() : !value->is_object()) {
    ErrorLine(ctx, what + ": 解析 JSON 失败: 顶层不是 JSON " + (wantArray ? "数组" : "对象"));
  }
  return *value;
}

Json QueryObject(const client::Query& query) {
  Json params = Json::object();
  for (const auto& [key, value] : query) params[key] = value;
  return params;
}

}  // namespace

void RunBatch(Context& ctx, const row::Inputs& in, const row::Planned& planned) {
  Json body;
  if (std::string file = in.Str("file"); !file.empty()) {
    body = ReadShaped(ctx, file, false, "读取表单文件失败");
  } else {
    Json items = Json::array();
    if (std::string path = in.Str("items"); !path.empty()) {
      items = ReadShaped(ctx, path, true, "读取 items 文件失败");
    }
    body = {{"modelCode", in.Str("model")}, {"mode", in.Str("mode")}, {"items", items}};
    if (std::string v = in.Str("version"); !v.empty()) body["versionNo"] = v;
  }
  if (in.Bool("dry-run")) {
    PrintValue(ctx, Json{{"body", body}, {"params", QueryObject(planned.query)}});
    return;
  }
  client::Reply reply = ctx.client().Request(planned.method, planned.path, body, planned.query);
  PrintApiResponse(ctx, reply, ctx.output.Json());
}

void RunFeaturePrediction(Context& ctx, const row::Inputs& in, const row::Planned& planned) {
  auto features = ReadJsonFile(in.Str("file"));
  if (!features) ErrorLine(ctx, "读取特征数据失败: " + features.error().message);
  client::Query query = planned.query;
  query["features"] = jsonfmt::Compact(*features);
  if (in.Bool("dry-run")) {
    PrintValue(ctx, QueryObject(query));
    return;
  }
  client::Reply reply = ctx.client().Request(planned.method, planned.path, {}, query);
  PrintApiResponse(ctx, reply, ctx.output.Json());
}

std::string NewestStatus(const Json& data) {
  const Json* list = &data;
  // The tasks endpoint pages its replies: the records of the page are the list.
  if (data.is_object() && data.contains("records")) list = &data["records"];
  if (!list->is_array() || list->empty()) return "";
  for (const auto& item : *list) {
    if (!item.is_object() && !item.is_null()) return "";
  }
  return jsonfmt::MemberText(list->front(), "status");
}

}  // namespace kelbar::cmd::infer
