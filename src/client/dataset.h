// Walking an imaging dataset: every record of one level of its hierarchy
// (cases, studies, series, instances), read page after page, and the
// address of one instance's DICOM file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// The records of GET /api/v1/webconsole/dataset/imaging/<id>/<level> with
// filters, from page 1 ("current") of pageSize ("size") until a page comes
// back short, empty or the same as the one before, or the total is reached.
// A reply whose data is a bare list is the whole level. At most maxPages
// pages are read.
Result<std::vector<Json>> ListDatasetLevel(Client& c, const std::string& datasetId,
                                           std::string_view level, const Query& filters,
                                           int pageSize = 100, int maxPages = 100'000);

// "/api/v1/webconsole/dataset/imaging/<id>/instances/<code>/dicom".
Result<std::string> DatasetDicomPath(const std::string& datasetId, const std::string& instanceCode);

}  // namespace kelbar::client
