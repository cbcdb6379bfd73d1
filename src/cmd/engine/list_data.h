// A reply's data as a list renderer reads it. A list arrives as its text and
// its elements are decoded one at a time while it is walked, so a long list
// is never held decoded whole (a decoded tree costs many times its text);
// any other value arrives decoded.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>

#include "json/json_index.h"

namespace kelbar::cmd {

class ListData {
 public:
  // A decoded value (of any kind), borrowed.
  explicit ListData(const nlohmann::json& value) : value_(&value) {}
  // The list at the root of an index's text, borrowed.
  explicit ListData(const jsonfmt::TextIndex& list) : list_(&list) {}

  bool is_array() const { return list_ != nullptr || value_->is_array(); }
  bool is_null() const { return list_ == nullptr && value_->is_null(); }
  const char* type_name() const { return list_ != nullptr ? "array" : value_->type_name(); }
  // The number of elements of a list.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Calls f with each element of a list in order; nothing when not a list.
  // An element is valid only during its call.
  void ForEach(const std::function<void(const nlohmann::json&)>& f) const;

 private:
  const nlohmann::json* value_ = nullptr;
  const jsonfmt::TextIndex* list_ = nullptr;
};

}  // namespace kelbar::cmd
