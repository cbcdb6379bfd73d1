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
  const std::string_view text = list_->Text();
  list_->ForEachElement(list_->Root(), [&](size_t begin, size_t end) {
    // The whole text was accepted, so each piece of it decodes.
    auto element = jsonfmt::ParseUtf8(text.substr(begin, end - begin));
    f(element ? *element : nlohmann::json());
  });
}

}  // namespace kelbar::cmd
