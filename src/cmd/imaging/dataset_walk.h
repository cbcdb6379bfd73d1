// The walk over an imaging dataset shared by dataset-download and
// dataset-verify: cases, then each case's studies, each study's series and
// each series' instances, page by page, with the series of other shards
// left out before their instances are listed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/engine/bulk_flags.h"
#include "transfer/shard.h"
#include "util/result.h"

namespace kelbar::cmd::imaging {

// One DICOM instance of the dataset, its codes usable as file names.
struct DatasetInstance {
  std::string caseCode;
  std::string studyCode;
  std::string seriesCode;
  std::string instanceCode;
  std::string sopInstanceUid;
  // "<case>/<study>/<series>/<instance>.dcm"
  std::string RelativePath() const;
};

// What the walk found besides the instances: those that could not become
// a file (a code that is no usable file name, a level that could not be
// read completely), each with its line, and the instances of other formats.
struct DatasetWalk {
  std::vector<std::string> problems;
  int otherFormats = 0;
  size_t instances = 0;
};

// Walks datasetId; each usable DICOM instance goes to visit as it is
// listed. A listing of the cases that cannot be read completely is the
// error.
Result<DatasetWalk> WalkDataset(BulkRun& run, const std::string& datasetId,
                                const std::optional<transfer::Shard>& shard,
                                const std::function<void(const DatasetInstance&)>& visit);

}  // namespace kelbar::cmd::imaging
