#include "client/cda.h"

#include "client/patient.h"

namespace kelbar::client {

Result<Json> GetCdaCategories(Client& c) {
  auto data = RequestData(c, "GET", "/api/v1/webconsole/cda/list/cda_category");
  if (!data) return std::unexpected(data.error());
  // A reply without data is data null: no categories.
  return DecodeObjectList(data->empty() ? "null" : *data);
}

Result<Json> GetCdaTypes(Client& c, const std::string& categoryCode) {
  auto path = FormatPath("/api/v1/webconsole/cda/list/cda_types/%s", {categoryCode});
  if (!path) return std::unexpected(path.error());
  auto data = RequestData(c, "GET", *path);
  if (!data) return std::unexpected(data.error());
  return DecodeObjectList(data->empty() ? "null" : *data);
}

}  // namespace kelbar::client
