// Bump allocation of the text of the ledger's records: a ledger of a million
// lines then costs a few large blocks instead of millions of small strings,
// and is released in one go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "importer/big_alloc.h"

namespace kelbar::importer {

class StringArena {
 public:
  // A copy of s that lives as long as the arena (moves included). Every
  // non-empty copy has bytes of its own.
  std::string_view Store(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > left_) Grow(s.size());
    char* p = next_;
    std::memcpy(p, s.data(), s.size());
    next_ += s.size();
    left_ -= s.size();
    return {p, s.size()};
  }

  // Replaces the text of a view handed out by Store (and not replaced since
  // by a longer text): in place when the new text fits, else as a new copy.
  // A view whose bytes are not the arena's is never written through; it
  // gets a new copy. s may overlap old.
  std::string_view Replace(std::string_view old, std::string_view s) {
    if (!s.empty() && s.size() <= old.size()) {
      if (char* p = Writable(old)) {
        std::memmove(p, s.data(), s.size());
        return {p, s.size()};
      }
    }
    return Store(s);
  }

 private:
  static constexpr size_t kBlock = 4 << 20;

  // The address range of a block, beside the writable pointer it came as.
  struct Range {
    std::uintptr_t begin = 0, end = 0;
    char* bytes = nullptr;
    bool Holds(std::uintptr_t at, size_t size) const {
      return at >= begin && at < end && size <= end - at;
    }
  };

  // The writable bytes behind v, found from the block that holds them: the
  // newest block first (a record is most often replaced soon after it was
  // stored), else by address. nullptr when no block holds all of v.
  char* Writable(std::string_view v) const {
    const auto at = reinterpret_cast<std::uintptr_t>(v.data());
    if (newest_.Holds(at, v.size())) return newest_.bytes + (at - newest_.begin);
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), at,
                               [](std::uintptr_t a, const Range& r) { return a < r.begin; });
    if (it == ranges_.begin()) return nullptr;
    --it;
    return it->Holds(at, v.size()) ? it->bytes + (at - it->begin) : nullptr;
  }

  void Grow(size_t need) {
    size_t size = need > kBlock / 4 ? need : kBlock;
    blocks_.emplace_back(static_cast<char*>(BigAlloc(size)));
    next_ = blocks_.back().get();
    left_ = size;
    const auto begin = reinterpret_cast<std::uintptr_t>(next_);
    newest_ = Range{begin, begin + size, next_};
    ranges_.insert(
        std::upper_bound(ranges_.begin(), ranges_.end(), newest_,
                         [](const Range& a, const Range& b) { return a.begin < b.begin; }),
        newest_);
  }

  std::vector<std::unique_ptr<char, FreeDeleter>> blocks_;
  std::vector<Range> ranges_;  // every block, by address
  Range newest_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace kelbar::importer
