#include "transfer/paged_walk.h"

#include <optional>
#include <unordered_map>

namespace kelbar::transfer {
namespace {

using Json = nlohmann::json;

std::optional<long long> Count(const Json& page, const char* key) {
  auto it = page.find(key);
  if (it == page.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) return static_cast<long long>(it->get<double>());
  return it->get<long long>();
}

// FNV-1a over the page's compact text: a page seen before has the same.
std::uint64_t Fingerprint(const Json& records) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : records.dump()) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

// What is known of the listing's size and how far the walk got.
struct Progress {
  std::optional<long long> total;
  std::optional<long long> pages;
  size_t records = 0;
  int page = 0;

  // Whether the listing says more records follow.
  std::optional<bool> SaysMore() const {
    if (total) return static_cast<long long>(records) < *total;
    if (pages) return page < *pages;
    return std::nullopt;
  }
  std::string Counts() const {
    std::string text = "已读 " + std::to_string(page) + " 页 " + std::to_string(records) + " 条";
    if (total) text += "，共 " + std::to_string(*total) + " 条";
    if (pages) text += "，共 " + std::to_string(*pages) + " 页";
    return text;
  }
};

}  // namespace

Result<WalkEnd> WalkPages(const std::string& what, const PageFetch& fetch, const RecordVisit& visit,
                          const PageLimits& limits) {
  Progress at;
  std::unordered_map<std::uint64_t, int> seen;  // page fingerprint -> page number
  auto fail = [&](const std::string& why) { return Fail(what + why + " (" + at.Counts() + ")"); };
  for (int page = 1;; ++page) {
    if (page > limits.maxPages)
      return fail("超过 " + std::to_string(limits.maxPages) + " 页仍未结束");
    auto data = fetch(page);
    if (!data) return std::unexpected(data.error());
    if (data->is_array()) {  // the whole listing at once
      for (const auto& r : *data) visit(r);
      at.records += data->size();
      return WalkEnd{at.records, page};
    }
    const Json* records = nullptr;
    if (data->is_object()) {
      if (auto t = Count(*data, "total")) at.total = t;
      if (auto p = Count(*data, "pages")) at.pages = p;
      auto it = data->find("records");
      if (it != data->end() && it->is_array()) records = &*it;
    }
    if (records == nullptr || records->empty()) {
      if (at.SaysMore().value_or(false))
        return fail("在第 " + std::to_string(page) + " 页提前结束");
      return WalkEnd{at.records, at.page};
    }
    const std::uint64_t print = Fingerprint(*records);
    if (auto before = seen.find(print); before != seen.end()) {
      // The page just before again, with nothing saying more follow: a
      // server that ignores the page asked for and sent everything.
      if (before->second == page - 1 && !at.SaysMore().value_or(false)) {
        return WalkEnd{at.records, at.page};
      }
      return fail("第 " + std::to_string(page) + " 页与第 " + std::to_string(before->second) +
                  " 页相同");
    }
    seen.emplace(print, page);
    if (at.records + records->size() > limits.maxRecords) {
      return fail("超过 " + std::to_string(limits.maxRecords) + " 条仍未结束");
    }
    for (const auto& r : *records) visit(r);
    at.records += records->size();
    at.page = page;
    const bool more = at.SaysMore().value_or(static_cast<int>(records->size()) >= limits.pageSize);
    if (!more) return WalkEnd{at.records, page};
  }
}

}  // namespace kelbar::transfer
