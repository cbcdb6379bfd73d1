#include "client/dataset.h"

#include "json/json_text.h"

namespace kelbar::client {
namespace {

constexpr std::string_view kImagingDataset = "/api/v1/webconsole/dataset/imaging/%s/";

}  // namespace

Result<std::vector<Json>> ListDatasetLevel(Client& c, const std::string& datasetId,
                                           std::string_view level, const Query& filters,
                                           int pageSize, int maxPages) {
  auto path = FormatPath(std::string(kImagingDataset) + std::string(level), {datasetId});
  if (!path) return std::unexpected(path.error());
  std::vector<Json> all;
  Json previous;
  for (int page = 1; page <= maxPages; ++page) {
    Query q = filters;
    q["current"] = std::to_string(page);
    q["size"] = std::to_string(pageSize);
    Reply r = c.Request("GET", *path, {}, q);
    if (!r.ok()) return std::unexpected(*r.error);
    auto data = jsonfmt::Parse(r.response ? r.response->data : std::string());
    if (!data) return Fail("解析" + std::string(level) + "列表失败: " + data.error().message);
    if (data->is_array()) {
      all.insert(all.end(), data->begin(), data->end());
      return all;
    }
    if (!data->is_object()) return all;
    auto records = data->find("records");
    if (records == data->end() || !records->is_array() || records->empty()) return all;
    if (*records == previous) return all;  // a server that ignores the page
    all.insert(all.end(), records->begin(), records->end());
    auto total = data->find("total");
    if (total != data->end() && total->is_number() &&
        static_cast<double>(all.size()) >= total->get<double>()) {
      return all;
    }
    if (static_cast<int>(records->size()) < pageSize) return all;
    previous = std::move(*records);
  }
  return all;
}

Result<std::string> DatasetDicomPath(const std::string& datasetId,
                                     const std::string& instanceCode) {
  return FormatPath(std::string(kImagingDataset) + "instances/%s/dicom", {datasetId, instanceCode});
}

}  // namespace kelbar::client
