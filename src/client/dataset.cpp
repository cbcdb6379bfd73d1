#include "client/dataset.h"

namespace kelbar::client {
namespace {

constexpr std::string_view kImagingDataset = "/api/v1/webconsole/dataset/imaging/%s/";

}  // namespace

Result<std::string> DatasetLevelPath(const std::string& datasetId, std::string_view level) {
  return FormatPath(std::string(kImagingDataset) + std::string(level), {datasetId});
}

Result<std::string> DatasetDicomPath(const std::string& datasetId,
                                     const std::string& instanceCode) {
  return FormatPath(std::string(kImagingDataset) + "instances/%s/dicom", {datasetId, instanceCode});
}

}  // namespace kelbar::client
