// The run of `kelbar api`: one request (or one walk of pages) and its
// output; see api_request.h for the pieces.
#pragma once

#include "cmd/api/request.h"
#include "cmd/engine/context.h"

namespace kelbar::cmd::api {

// With --paginate, pages are asked for until the reply says the end, at most
// this many.
inline constexpr int kMaxPages = 10000;
// The page size of --paginate when no "size" field is given.
inline constexpr int kDefaultPageSize = 100;

void RunApi(const ApiOptions& o, Context& ctx);

}  // namespace kelbar::cmd::api
