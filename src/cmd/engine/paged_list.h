// --all and --limit for the list commands written by hand: the pages of a
// listing through the one paged walk, and the hint that a listing holds
// more records than were printed.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cmd/engine/context.h"
#include "util/result.h"

namespace kelbar::cmd {

struct PagedRecords {
  nlohmann::json records = nlohmann::json::array();
  std::optional<long long> total;  // the listing's total, when a page said it
};

// Reads pages from firstPage on through transfer::WalkPages until the
// listing ends (all) or limit records were read (limit > 0; pages then of
// at most limit records). fetch(page, size) gives a page's data text: an
// object with "records" (and maybe "total", "pages"), a bare list that is
// the whole listing, or nothing. Failures name the counts read so far.
Result<PagedRecords> ReadPages(const std::function<Result<std::string>(int page, int size)>& fetch,
                               int pageSize, int firstPage, int limit);

// The total a page's data text states, when it is a page that says one.
std::optional<long long> PageTotal(const std::string& data);

// On a terminal, when the listing holds more records than were printed:
// "提示: 显示 20 / 137 条，用 --all 获取全部" on standard error. To a pipe
// nothing.
void MoreRecordsHint(Context& ctx, size_t shown, std::optional<long long> total);

}  // namespace kelbar::cmd
