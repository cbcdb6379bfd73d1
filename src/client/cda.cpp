#include "client/cda.h"

#include "json/json_text.h"

namespace kelbar::client {

Result<CdaList> DecodeObjectList(std::string_view data) {
  auto parsed = jsonfmt::Parse(data);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& j = *parsed;
  if (j.is_null()) return CdaList{};
  if (!j.is_array())
    return Fail(std::string("解析响应数据失败: 应为对象列表，实为 ") + j.type_name());
  std::vector<Json> list;
  list.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_object() && !e.is_null()) {
      return Fail(std::string("解析响应数据失败: 列表元素应为对象，实为 ") + e.type_name());
    }
    list.push_back(e);
  }
  return CdaList{std::move(list)};
}

Result<CdaList> GetCdaCategories(Client& c) {
  Reply r = c.Request("GET", "/api/v1/webconsole/cda/list/cda_category");
  if (!r.ok()) return std::unexpected(*r.error);
  return DecodeObjectList(r.response ? std::string_view(r.response->data) : std::string_view());
}

}  // namespace kelbar::client
