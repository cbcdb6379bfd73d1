// Terminal rendering: colour codes, display width of mixed Chinese and Latin
// text, truncation, boxed tables and indented trees. Nothing here prints.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/env.h"

namespace kelbar::ui {

// The ten colour codes. Set once at start by InitColors; empty when colours
// are off. Always written as code + text + Reset.
extern std::string Reset, Red, Green, Yellow, Blue, Magenta, Cyan, White, Gray, Bold;

// Colours are off when NO_COLOR is non-empty or TERM is exactly "dumb".
// Also decides whether East Asian ambiguous characters are wide, from
// LC_ALL, else LC_CTYPE, else LANG.
void InitColors(const Env& env);
bool ColorsOn();

// Whether an East Asian locale is in force (ambiguous-width characters then
// count 2). Exposed for tests.
bool IsEastAsianLocale(const Env& env);
void SetEastAsian(bool on);

// Drops every ESC and what follows it up to and including the next ASCII
// letter.
std::string StripAnsi(std::string_view s);

// Terminal columns of the text, escape codes removed first.
int StringWidth(std::string_view s);

// Shortens a text wider than max to at most max columns, ending in "...".
std::string Truncate(std::string_view s, int max);

// Boxed table; a yellow "暂无数据" when there are no rows. No final line feed.
std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

struct TreeNode {
  std::string id, title, name, label;
  std::optional<nlohmann::json> data;  // an object when present
  std::vector<TreeNode> children, nodes, child;
};

// Decodes a node (and its subtree) from server JSON; members of the wrong
// type are ignored.
TreeNode TreeNodeFromJson(const nlohmann::json& j);
// Encodes in member order id, title, name, label, data, children, nodes,
// child, each omitted when empty.
nlohmann::ordered_json TreeNodeToJson(const TreeNode& n);

// The lines of one node and its subtree; call with prefix "" and last=true.
std::vector<std::string> FormatTree(const TreeNode& node, const std::string& prefix, bool last);

}  // namespace kelbar::ui
