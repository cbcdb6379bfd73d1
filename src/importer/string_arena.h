// Bump allocation of immutable text for the ledger's records: a ledger of a
// million lines then costs a few large blocks instead of millions of small
// strings, and is released in one go.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "importer/big_alloc.h"

namespace kelbar::importer {

class StringArena {
 public:
  // A copy of s that lives as long as the arena (moves included).
  std::string_view Store(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > left_) Grow(s.size());
    char* p = next_;
    std::memcpy(p, s.data(), s.size());
    next_ += s.size();
    left_ -= s.size();
    return {p, s.size()};
  }

  // Replaces the text of a view handed out by Store: in place when the new
  // text fits (the bytes belong to that view alone), else as a new copy.
  std::string_view Replace(std::string_view old, std::string_view s) {
    if (!s.empty() && s.size() <= old.size()) {
      char* p = const_cast<char*>(old.data());
      std::memcpy(p, s.data(), s.size());
      return {p, s.size()};
    }
    return Store(s);
  }

 private:
  static constexpr size_t kBlock = 4 << 20;

  void Grow(size_t need) {
    size_t size = need > kBlock / 4 ? need : kBlock;
    blocks_.emplace_back(static_cast<char*>(BigAlloc(size)));
    next_ = blocks_.back().get();
    left_ = size;
  }

  std::vector<std::unique_ptr<char, FreeDeleter>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace kelbar::importer
