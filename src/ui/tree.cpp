// Generic trees from the server (folders, categories, outlines) as indented
// lines with box-drawing connectors.
#include <string>
#include <vector>

#include "ui/ui.h"
#include "util/utf8.h"

namespace kelbar::ui {
namespace {

using nlohmann::json;

// A missing key and a value of another type both give an empty string, so a numeric id, for
// example, is dropped rather than converted.
std::string StringMember(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Recurses with TreeNodeFromJson, one level of the tree per pair of calls. A missing or non-array
// member gives an empty list.
std::vector<TreeNode> NodeList(const json& j, const char* key) {
  std::vector<TreeNode> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    // A null element becomes a blank node, which draws no line and encodes as {}; strings, numbers
    // and nested arrays are skipped.
    if (e.is_object() || e.is_null()) out.push_back(TreeNodeFromJson(e));
  }
  return out;
}

nlohmann::ordered_json NodeListJson(const std::vector<TreeNode>& nodes) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& n : nodes) arr.push_back(TreeNodeToJson(n));
  return arr;
}

// The first non-empty text wins, with the node's own members ahead of those in data: an empty
// title with name "A" gives "A" whatever data holds.
std::string Label(const TreeNode& n) {
  if (!n.title.empty()) return n.title;
  if (!n.name.empty()) return n.name;
  if (!n.label.empty()) return n.label;
  if (n.data && n.data->is_object()) {
    for (const char* key : {"title", "fullTitle", "name"}) {
      std::string v = StringMember(*n.data, key);
      if (!v.empty()) return v;
    }
  }
  return {};
}

// Only the first non-empty list is drawn, while TreeNodeToJson writes all three. The result refers
// into n, so n must outlive it.
const std::vector<TreeNode>& Children(const TreeNode& n) {
  if (!n.children.empty()) return n.children;
  if (!n.nodes.empty()) return n.nodes;
  return n.child;
}

void AppendChildren(std::vector<std::string>& lines, const std::vector<TreeNode>& kids,
                    const std::string& prefix, const Palette& colors) {
  for (std::size_t i = 0; i < kids.size(); ++i) {
    // Only the final sibling gets last=true: of three kids, the one at i = 2.
    auto sub = FormatTree(kids[i], prefix, i + 1 == kids.size(), colors);
    lines.insert(lines.end(), std::make_move_iterator(sub.begin()),
                 std::make_move_iterator(sub.end()));
  }
}

}  // namespace

TreeNode TreeNodeFromJson(const nlohmann::json& j) {
  TreeNode n;
  if (!j.is_object()) return n;
  n.id = StringMember(j, "id");
  n.title = StringMember(j, "title");
  n.name = StringMember(j, "name");
  n.label = StringMember(j, "label");
  if (auto it = j.find("data"); it != j.end() && it->is_object()) n.data = *it;
  n.children = NodeList(j, "children");
  n.nodes = NodeList(j, "nodes");
  n.child = NodeList(j, "child");
  return n;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json TreeNodeToJson(const TreeNode& n) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!n.id.empty()) j["id"] = n.id;
  if (!n.title.empty()) j["title"] = n.title;
  if (!n.name.empty()) j["name"] = n.name;
  if (!n.label.empty()) j["label"] = n.label;
  if (n.data && n.data->is_object() && !n.data->empty())
    j["data"] = nlohmann::ordered_json(*n.data);
  if (!n.children.empty()) j["children"] = NodeListJson(n.children);
  if (!n.nodes.empty()) j["nodes"] = NodeListJson(n.nodes);
  if (!n.child.empty()) j["child"] = NodeListJson(n.child);
  return j;
}

std::vector<std::string> FormatTree(const TreeNode& node, const std::string& prefix, bool last,
                                    const Palette& colors) {
  std::vector<std::string> lines;
  const std::string label = Label(node);
  const auto& kids = Children(node);
  // With no children either, such a node yields no lines at all.
  if (label.empty() || node.id == "-1") {
    // A grouping node: its children stand in its place, at its level.
    AppendChildren(lines, kids, prefix, colors);
    return lines;
  }
  std::string line =
      prefix + (last ? "└── " : "├── ") + colors.Green + utf8::TerminalSafe(label) + colors.Reset;
  if (!node.id.empty()) {
    line += colors.Gray + " [" + utf8::TerminalSafe(node.id) + "]" + colors.Reset;
  }
  lines.push_back(std::move(line));
  // Both continuations are four columns wide, like the connectors, so levels line up. From prefix
  // "" and last=true, the first of two children starts with "    ├── ", and its own children with
  // "    │   " before their connector.
  AppendChildren(lines, kids, prefix + (last ? "    " : "│   "), colors);
  return lines;
}

}  // namespace kelbar::ui
