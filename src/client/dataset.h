// Walking an imaging dataset: the addresses of the listings of each level
// of its hierarchy (cases, studies, series, instances) and of one
// instance's DICOM file. The walk itself is the transfers' paged walk.
#pragma once

#include <string>
#include <string_view>

#include "client/client.h"

namespace kelbar::client {

// "/api/v1/webconsole/dataset/imaging/<id>/<level>", read page by page with
// "current" (from 1) and "size" besides the level's filters.
Result<std::string> DatasetLevelPath(const std::string& datasetId, std::string_view level);

// "/api/v1/webconsole/dataset/imaging/<id>/instances/<code>/dicom".
Result<std::string> DatasetDicomPath(const std::string& datasetId, const std::string& instanceCode);

}  // namespace kelbar::client
