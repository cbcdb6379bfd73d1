// The one walk over a paged listing: page after page from 1 until the
// listing says it is complete. A walk follows the reply's total (records)
// or pages (page count) when it has them, and otherwise ends at a page
// shorter than the size asked for. A page seen before anywhere in the walk
// ends it, and a walk that does not end within its bound fails, each with
// a failure naming the listing and the counts: a listing is complete or
// the walk fails. Records go to a visitor as they arrive, so memory does
// not grow with the listing.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.h"

namespace kelbar::transfer {

struct PageLimits {
  int pageSize = 100;
  int maxPages = 10'000;
  size_t maxRecords = 1'000'000;
};

// The data of page `page` (1 for the first): an object with "records"
// (and maybe "total", "pages"), or a bare list that is the whole listing.
using PageFetch = std::function<Result<nlohmann::json>(int page)>;
using RecordVisit = std::function<void(const nlohmann::json& record)>;

struct WalkEnd {
  size_t records = 0;
  int pages = 0;
};

// what: the listing as named in failures ("病例列表").
Result<WalkEnd> WalkPages(const std::string& what, const PageFetch& fetch, const RecordVisit& visit,
                          const PageLimits& limits = {});

}  // namespace kelbar::transfer
