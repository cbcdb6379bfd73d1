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
#include "transfer/stop.h"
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
  // WalkDatasetFed: the walk ended early, its stop given or its visit
  // refusing more.
  bool cancelled = false;
};

// Walks datasetId; each usable DICOM instance goes to visit as it is
// listed. A listing of the cases that cannot be read completely is the
// error.
Result<DatasetWalk> WalkDataset(BulkRun& run, const std::string& datasetId,
                                const std::optional<transfer::Shard>& shard,
                                const std::function<void(const DatasetInstance&)>& visit);

// The same walk on a thread that is not the run's: the listings end when
// stop is given (the walk then ends as cancelled) instead of ending the
// run, nothing is written, and a visit that returns false ends the walk as
// cancelled. The instances of later series are listed while earlier ones
// are visited, a few series ahead at most.
Result<DatasetWalk> WalkDatasetFed(BulkRun& run, const std::string& datasetId,
                                   const std::optional<transfer::Shard>& shard,
                                   transfer::StopSignal& stop,
                                   const std::function<bool(const DatasetInstance&)>& visit);

}  // namespace kelbar::cmd::imaging
