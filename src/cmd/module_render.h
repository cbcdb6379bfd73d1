// Small pieces shared by the catalogue groups (module, task, download,
// eform, bigquery, queue): coloured words and cells with fall-backs.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/engine/context.h"
#include "ui/ui.h"

namespace kelbar::cmd::catalogue {

using Json = nlohmann::json;

std::string Green(const Context& ctx, std::string_view text);
std::string Gray(const Context& ctx, std::string_view text);

// The value text of the first member whose value text is neither "<nil>"
// nor empty; the value text of the last member when none is.
std::string FirstText(const Json& item, std::initializer_list<const char*> members);

// The member's value text, or dash when it is "<nil>" (and, with alsoEmpty,
// when it is empty).
std::string OrDash(const Json& item, const char* member, bool alsoEmpty = false);

// The first blank-separated word of a line (blanks: ASCII white space).
std::string FirstWord(std::string_view line);

// Keyword-less count text: "prefix" + n + "suffix".
std::string Counted(std::string_view prefix, size_t n, std::string_view suffix);

}  // namespace kelbar::cmd::catalogue
