#include "transfer/paged_walk.h"

#include "client/client.h"

namespace kelbar::transfer::walk_detail {

std::uint64_t Fingerprint(const std::string& compact) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : compact) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return h;
}

std::string SizeText(size_t bytes) { return client::SizeText(bytes); }

std::string Progress::Counts() const {
  // Counted from the first page asked for: first 3 and page 5 make 3 pages read.
  const int read = page == 0 ? 0 : page - first + 1;
  std::string text = "已读 " + std::to_string(read) + " 页 " + std::to_string(records) + " 条";
  if (total) text += "，共 " + std::to_string(*total) + " 条";
  if (pages) text += "，共 " + std::to_string(*pages) + " 页";
  return text;
}

}  // namespace kelbar::transfer::walk_detail
