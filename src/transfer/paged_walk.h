// The one walk over a paged listing: page after page until the listing
// says it is complete. A walk follows the reply's total (records) or pages
// (page count) when it has them, and otherwise ends at a page shorter than
// the size asked for. A page seen before anywhere in the walk fails it,
// whatever its length (a server that ignores the page asked for sends the
// first one again, and nothing tells a whole listing from its first page),
// and so does a walk that does not end within its bounds (pages, records,
// bytes), each with a failure naming the listing and the counts: a listing
// is complete or the walk fails. Records go to a visitor as they arrive, so
// memory does not grow with the listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/result.h"

namespace kelbar::transfer {

struct PageLimits {
  int pageSize = 100;
  int maxPages = 10'000;
  size_t maxRecords = 1'000'000;
  // The records' compact JSON text, all pages together; 0: no bound.
  size_t maxBytes = 0;
  // The number of the first page asked for; the pages before it count as
  // full pages already read when the listing's total is compared.
  int firstPage = 1;
  // When above 0, the walk ends as soon as this many records were visited
  // (the rest of the listing is not read).
  size_t enough = 0;
};

struct WalkEnd {
  size_t records = 0;
  int pages = 0;
  std::optional<long long> total = std::nullopt;  // the listing's total, when a page said it
};

namespace walk_detail {

// FNV-1a over a page's compact text: a page seen before has the same.
std::uint64_t Fingerprint(const std::string& compact);
// "256 MiB", "4 KiB", "100 bytes".
std::string SizeText(size_t bytes);

// What is known of the listing's size and how far the walk got.
struct Progress {
  std::optional<long long> total;
  std::optional<long long> pages;
  long long skipped = 0;  // records of the pages before the first one asked for
  int first = 1;          // the first page asked for
  size_t records = 0;
  size_t bytes = 0;  // the records' compact text so far
  int page = 0;      // the last page read, 0 before the first

  // Whether the listing says more records follow.
  std::optional<bool> SaysMore() const {
    if (total) return skipped + static_cast<long long>(records) < *total;
    if (pages) return page < *pages;
    return std::nullopt;
  }
  std::string Counts() const;
};

template <class J>
std::optional<long long> Count(const J& page, const char* key) {
  auto it = page.find(key);
  if (it == page.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) return static_cast<long long>(it->template get<double>());
  return it->template get<long long>();
}

}  // namespace walk_detail

// The walk over any JSON type (the reader's sorted one, or one that keeps
// the server's member order). fetch(page) gives the data of that page: an
// object with "records" (and maybe "total", "pages"), or a bare list that
// is the whole listing. what: the listing as named in failures ("病例列表").
template <class J>
Result<WalkEnd> WalkPagesOf(const std::string& what,
                            const std::function<Result<J>(int page)>& fetch,
                            const std::function<void(const J& record)>& visit,
                            const PageLimits& limits = {}) {
  walk_detail::Progress at;
  at.skipped = static_cast<long long>(limits.firstPage - 1) * limits.pageSize;
  at.first = limits.firstPage;
  std::unordered_map<std::uint64_t, int> seen;  // page fingerprint -> page number
  auto fail = [&](const std::string& why) { return Fail(what + why + " (" + at.Counts() + ")"); };
  const int last = limits.firstPage + limits.maxPages - 1;
  for (int page = limits.firstPage;; ++page) {
    if (page > last) return fail("超过 " + std::to_string(limits.maxPages) + " 页仍未结束");
    auto data = fetch(page);
    if (!data) return std::unexpected(data.error());
    if (data->is_array()) {  // the whole listing at once
      for (const auto& r : *data) visit(r);
      at.records += data->size();
      return WalkEnd{at.records, page};
    }
    const J* records = nullptr;
    if (data->is_object()) {
      if (auto t = walk_detail::Count(*data, "total")) at.total = t;
      if (auto p = walk_detail::Count(*data, "pages")) at.pages = p;
      auto it = data->find("records");
      if (it != data->end() && it->is_array()) records = &*it;
    }
    if (records == nullptr || records->empty()) {
      if (at.SaysMore().value_or(false))
        return fail("在第 " + std::to_string(page) + " 页提前结束");
      return WalkEnd{at.records, at.page};
    }
    const std::string text = records->dump();
    const std::uint64_t print = walk_detail::Fingerprint(text);
    if (auto before = seen.find(print); before != seen.end()) {
      return fail("第 " + std::to_string(page) + " 页与第 " + std::to_string(before->second) +
                  " 页相同");
    }
    seen.emplace(print, page);
    if (at.records + records->size() > limits.maxRecords) {
      return fail("超过 " + std::to_string(limits.maxRecords) + " 条仍未结束");
    }
    if (limits.maxBytes > 0 && at.bytes + text.size() > limits.maxBytes) {
      return fail("超过 " + walk_detail::SizeText(limits.maxBytes) + " 仍未结束");
    }
    at.bytes += text.size();
    for (const auto& r : *records) visit(r);
    at.records += records->size();
    at.page = page;
    if (limits.enough > 0 && at.records >= limits.enough)
      return WalkEnd{at.records, page, at.total};
    const bool more = at.SaysMore().value_or(static_cast<int>(records->size()) >= limits.pageSize);
    if (!more) return WalkEnd{at.records, page, at.total};
  }
}

using PageFetch = std::function<Result<nlohmann::json>(int page)>;
using RecordVisit = std::function<void(const nlohmann::json& record)>;

inline Result<WalkEnd> WalkPages(const std::string& what, const PageFetch& fetch,
                                 const RecordVisit& visit, const PageLimits& limits = {}) {
  return WalkPagesOf<nlohmann::json>(what, fetch, visit, limits);
}

}  // namespace kelbar::transfer
