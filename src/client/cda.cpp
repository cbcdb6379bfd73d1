#include "client/cda.h"

#include "client/patient.h"

namespace kelbar::client {

Result<Json> GetCdaCategories(Client& c) {
  Reply r = c.Request("GET", "/api/v1/webconsole/cda/list/cda_category");
  if (!r.ok()) return std::unexpected(*r.error);
  return DecodeObjectList(r.response ? std::string_view(r.response->data) : std::string_view());
}

Result<Json> GetCdaTypes(Client& c, const std::string& categoryCode) {
  auto path = FormatPath("/api/v1/webconsole/cda/list/cda_types/%s", {categoryCode});
  if (!path) return std::unexpected(path.error());
  Reply r = c.Request("GET", *path);
  if (!r.ok()) return std::unexpected(*r.error);
  return DecodeObjectList(r.response ? std::string_view(r.response->data) : std::string_view());
}

}  // namespace kelbar::client
