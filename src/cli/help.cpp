// Help and usage screens.
#include <algorithm>
#include <sstream>

#include "cli/command.h"

namespace kelbar::cli {

namespace {

// A bool gets no type word, since the empty string makes FlagUsages leave the column out.
std::string TypeName(const Flag& f) {
  switch (f.type) {
    case FlagType::String:
      return "string";
    case FlagType::Int:
      return "int";
    case FlagType::Bool:
      return "";
  }
  return "";
}

// Defaults that equal the type's zero value (empty, 0, false) give no note, so the help mentions a
// default only where it tells the reader something.
std::string DefaultNote(const Flag& f) {
  switch (f.type) {
    case FlagType::String:
      return f.defValue.empty() ? "" : " (default \"" + f.defValue + "\")";
    case FlagType::Int:
      return f.defValue == "0" ? "" : " (default " + f.defValue + ")";
    case FlagType::Bool:
      return f.defValue == "true" ? " (default true)" : "";
  }
  return "";
}

// One aligned line per flag, sorted by name. `shadowed` letters are held by
// the command's own flags, so inherited flags show no short form for them.
std::string FlagUsages(std::vector<Flag*> flags, Command* owner, bool inherited) {
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;
  // The widest left column is known only after all visible flags are seen, so lines are collected
  // first and padded in a second pass.
  size_t width = 0;
  for (Flag* f : flags) {
    if (f->hidden) continue;
    std::string shorthand = f->shorthand;
    // Asks the command which flag the letter really resolves to; if it is another one, showing it
    // here would mislead the user.
    if (inherited && !shorthand.empty() && owner->FindShortFlag(shorthand) != f) shorthand.clear();
    // Six blanks take the place of "  -x, ", so long names line up with or without a letter.
    std::string left =
        shorthand.empty() ? "      --" + f->name : "  -" + shorthand + ", --" + f->name;
    std::string type = TypeName(*f);
    if (!type.empty()) left += " " + type;
    width = std::max(width, left.size());
    lines.emplace_back(left, f->usage + DefaultNote(*f));
  }
  std::string out;
  for (auto& [left, usage] : lines)
    out += left + std::string(width - left.size() + 3, ' ') + usage + "\n";
  return out;
}

bool Visible(const Command& c) { return !c.hidden; }

}  // namespace

// Newlines go between examples and not after the last one; callers add their own ending.
std::string ExamplesText(const std::vector<Example>& examples) {
  std::string out;
  for (size_t i = 0; i < examples.size(); ++i) {
    if (i > 0) out += "\n";
    out += "  # " + examples[i].comment + "\n  " + examples[i].line;
  }
  return out;
}

// Each block opens with its own line breaks and leaves the last line unfinished, so blocks can be
// skipped freely and the one newline at the end closes the text.
std::string Command::UsageText() {
  std::ostringstream u;
  std::vector<Command*> subs;
  for (auto& c : Children())
    if (Visible(*c)) subs.push_back(c.get());
  std::sort(subs.begin(), subs.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });

  u << "Usage:";
  if (run) {
    // The parent's path comes first because `use` begins at the command's own word. "[flags]" is
    // added unless `use` already places it.
    std::string line = (parent_ ? parent_->CommandPath() + " " : "") + use;
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    u << "\n  " << line;
  }
  if (!subs.empty()) u << "\n  " << CommandPath() << " [command]";
  if (!aliases.empty()) {
    u << "\n\nAliases:\n  " << Name();
    for (auto& a : aliases) u << ", " << a;
  }
  if (!subs.empty()) {
    // Minimum width of the name column; longer names widen it, and one more blank separates the
    // description.
    size_t pad = 11;
    for (Command* c : subs) pad = std::max(pad, c->Name().size());
    u << "\n\nAvailable Commands:";
    for (Command* c : subs)
      u << "\n  " << c->Name() << std::string(pad - c->Name().size() + 1, ' ') << c->shortDesc;
  }
  if (!topics.empty()) {
    size_t pad = 11;
    for (const HelpTopic& t : topics) pad = std::max(pad, t.name.size());
    u << "\n\nHelp Topics (" << CommandPath() << " help TOPIC):";
    for (const HelpTopic& t : topics)
      u << "\n  " << t.name << std::string(pad - t.name.size() + 1, ' ') << t.shortDesc;
  }
  std::string local = FlagUsages(LocalFlags(), this, false);
  // FlagUsages ends in a newline, cut here so that the next block's leading "\n\n" makes exactly
  // one blank line.
  if (!local.empty()) u << "\n\nFlags:\n" << local.substr(0, local.size() - 1);
  std::string inherited = FlagUsages(InheritedFlags(), this, true);
  if (!inherited.empty()) u << "\n\nGlobal Flags:\n" << inherited.substr(0, inherited.size() - 1);
  if (!subs.empty())
    u << "\n\nUse \"" << CommandPath()
      << " [command] --help\" for more information about a command.";
  if (!examples.empty()) u << "\n\n示例:\n" << ExamplesText(examples);
  u << "\n";
  return u.str();
}

// The pointer refers into `topics`, so it holds only while that list is unchanged; an unknown name
// gives nullptr.
const HelpTopic* Command::FindTopic(const std::string& name) const {
  for (const HelpTopic& t : topics)
    if (t.name == name) return &t;
  return nullptr;
}

// Trailing blanks and newlines of the description are trimmed so that one blank line separates it
// from the usage. With no description at all, the usage stands alone.
std::string Command::HelpText() {
  std::string head = longDesc.empty() ? shortDesc : longDesc;
  while (!head.empty() && (head.back() == '\n' || head.back() == ' ')) head.pop_back();
  return (head.empty() ? "" : head + "\n\n") + UsageText();
}

}  // namespace kelbar::cli
