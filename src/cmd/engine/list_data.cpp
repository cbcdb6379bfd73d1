/*
 * Reads a list either from a decoded value or from indexed text, whichever pointer the constructor
 * set.
 */
#include "cmd/engine/list_data.h"

#include "json/json_text.h"

namespace kelbar::cmd {

size_t ListData::size() const {
  if (list_ != nullptr) return list_->RootCount();
  return value_->is_array() ? value_->size() : 0;
}

void ListData::ForEach(const std::function<void(const nlohmann::json&)>& f) const {
  if (list_ == nullptr) {
    if (!value_->is_array()) return;
    for (const auto& element : *value_) f(element);
    return;
  }
  // Each element is decoded into a temporary that dies when f returns.
  list_->ForEachElement(list_->Root(),
                        [&](size_t begin, size_t) { f(jsonfmt::DecodeIndexed(*list_, begin)); });
}

}  // namespace kelbar::cmd
