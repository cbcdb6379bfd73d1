// Manual pages from the command tree. Every text of the tree goes through
// RoffText, and every macro takes only texts written here, so no text of a
// command can start a request or change a font.
#include "cli/man.h"

#include <algorithm>
#include <sstream>

namespace kelbar::cli {

namespace {

// The end of an escape sequence starting at text[i] (ESC): a CSI sequence
// runs to its final byte, any other to the byte after ESC.
size_t SkipEscape(std::string_view text, size_t i) {
  if (i + 1 < text.size() && text[i + 1] == '[') {
    size_t j = i + 2;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7e)) ++j;
    return std::min(j + 1, text.size());
  }
  return std::min(i + 2, text.size());
}


bool Indented(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Text set in a fill line may break after the punctuation of Chinese text
// (roff finds no break points between its characters): "\:" after each.
std::string BreakPoints(std::string text) {
  // Must run after RoffText, which would otherwise turn the backslash of "\:" into a printed one.
  // The search resumes past the mark and the two inserted characters.
  for (std::string_view mark : {"，", "。", "、", "；", "："}) {
    for (size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + mark.size() + 2)) {
      text.insert(at + mark.size(), "\\:");
    }
  }
  return text;
}

// Paragraphs of a help text: a blank line starts a new paragraph, lines of a
// paragraph keep their breaks, and indented lines (examples, lists) keep
// their layout.
std::string Paragraphs(std::string_view text) {
  // "a", "b", a blank line and "  x" become "a", ".br", "b", ".PP", ".nf", "  x", ".fi", one per
  // line.
  std::string out;
  bool inParagraph = false, noFill = false, pendingBreak = false;
  for (const std::string& line : ManLines(text)) {
    if (line.empty()) {
      // A blank line also closes an open no-fill block, so .nf and .fi stay paired. Of several
      // blank lines in a row only the first writes .PP, because the flags are reset here.
      if (noFill) out += ".fi\n";
      if (inParagraph) out += ".PP\n";
      inParagraph = noFill = pendingBreak = false;
      continue;
    }
    // Entering or leaving an indented block switches the mode. The .nf and .fi requests break the
    // line themselves, so a pending .br is dropped.
    if (Indented(line) != noFill) {
      out += noFill ? ".fi\n" : ".nf\n";
      noFill = !noFill;
      pendingBreak = false;
    }
    if (pendingBreak) out += ".br\n";
    out += BreakPoints(RoffText(line)) + "\n";
    inParagraph = true;
    // In fill mode roff would join this line with the next, hence the break before the next one;
    // no-fill mode keeps breaks by itself.
    pendingBreak = !noFill;
  }
  if (noFill) out += ".fi\n";
  return out;
}

// The font escapes are added outside RoffText so that they stay live, and each piece switches back
// to roman so the font does not run on into what follows.
std::string Bold(std::string_view s) { return "\\fB" + RoffText(s) + "\\fR"; }
std::string Italic(std::string_view s) { return "\\fI" + RoffText(s) + "\\fR"; }

// Zero-value defaults give an empty string, which makes FlagEntry leave out its "Default:" line,
// in step with what the help screen shows.
std::string FlagDefault(const Flag& f) {
  switch (f.type) {
    case FlagType::String:
      return f.defValue.empty() ? "" : "\"" + f.defValue + "\"";
    case FlagType::Int:
      return f.defValue == "0" ? "" : f.defValue;
    case FlagType::Bool:
      return f.defValue == "true" ? "true" : "";
  }
  return "";
}

std::string FlagEntry(const Flag& f) {
  std::string tag = f.shorthand.empty() ? "" : Bold("-" + f.shorthand) + ", ";
  tag += Bold("--" + f.name);
  if (f.type == FlagType::String) tag += " " + Italic("string");
  if (f.type == FlagType::Int) tag += " " + Italic("int");
  // .TP takes the next line as the tag and what follows as the indented body; a dash fills the
  // body when the flag has no usage text.
  std::string out = ".TP\n" + tag + "\n" + Paragraphs(f.usage.empty() ? "-" : f.usage);
  std::string def = FlagDefault(f);
  if (!def.empty()) out += ".br\nDefault: " + RoffText(def) + "\n";
  return out;
}

// Takes the list by value, so sorting does not disturb the caller's order.
std::string FlagEntries(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  std::string out;
  for (Flag* f : flags)
    if (!f->hidden) out += FlagEntry(*f);
  return out;
}

// Hidden commands are dropped here, which keeps them, and with them their whole subtree, out of
// the pages.
std::vector<Command*> VisibleChildren(const Command& c) {
  std::vector<Command*> out;
  for (auto& child : c.Children())
    if (!child->hidden) out.push_back(child.get());
  std::sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::string Aliases(const Command& c) {
  if (c.aliases.empty()) return "";
  std::string list;
  for (const std::string& a : c.aliases) list += (list.empty() ? "" : ", ") + a;
  return ".PP\nAliases: " + RoffText(list) + "\n";
}

// "kelbar examine list <moduleId> <patientIndex> [flags]", as --help shows it.
std::string UsageLine(Command& c) {
  std::string path = c.CommandPath();
  if (!c.run) return Bold(path) + " " + Italic("command");
  // CommandPath already ends in the command's name, so the name is cut from the front of `use`,
  // which is expected to start with it. The std::min keeps substr within bounds when `use` is
  // shorter.
  std::string rest = c.use.substr(std::min(c.use.size(), c.Name().size()));
  if (rest.find("[flags]") == std::string::npos) rest += " [flags]";
  return Bold(path) + RoffText(rest);
}

// One subsection per command below the group, depth first.
std::string CommandSections(Command& parent) {
  std::string out;
  for (Command* c : VisibleChildren(parent)) {
    out += ".SS\n" + RoffText(c->CommandPath()) + "\n" + UsageLine(*c) + "\n";
    out += ".PP\n" + Paragraphs(c->shortDesc);
    // Skipped when both texts are the same, so the paragraph is not printed twice.
    if (!c->longDesc.empty() && c->longDesc != c->shortDesc)
      out += ".PP\n" + Paragraphs(c->longDesc);
    out += Aliases(*c);
    // RoffText escapes line by line, so the whole block can go through it at once. ExamplesText
    // leaves its last line open, and the newline before .fi closes it; otherwise .fi would be
    // printed as text.
    if (!c->examples.empty())
      out += ".PP\n示例:\n.nf\n" + RoffText(ExamplesText(c->examples)) + "\n.fi\n";
    std::string flags = FlagEntries(c->LocalFlags());
    if (!flags.empty()) out += ".PP\nFlags:\n" + flags;
    // Deeper commands follow their parent at the same .SS level; the full command path in the
    // heading tells them apart.
    out += CommandSections(*c);
  }
  return out;
}

std::string ExtraSection(const ManSection& s) {
  std::string out = ".SH " + RoffText(s.title) + "\n";
  if (!s.text.empty()) out += Paragraphs(s.text);
  for (auto& [name, meaning] : s.entries) out += ".TP\n" + Bold(name) + "\n" + Paragraphs(meaning);
  return out;
}

}  // namespace

std::vector<std::string> ManLines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= takes in the part after the last newline, even when it is empty. Empty text thus yields
  // one empty line, which the final loop removes, giving an empty list.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line(text.substr(start, nl - start));
    // Lines of blanks become empty here, and Paragraphs relies on that to see them as paragraph
    // breaks. Dropping "\r" handles CRLF text.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.pop_back();
    out.push_back(line);
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string ManHeader(const std::string& title, std::string_view summary, const ManInfo& info,
                      int section) {
  std::string upper = title;
  // Only ASCII letters are raised, so the bytes of UTF-8 characters stay intact.
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string line = RoffText(summary);
  // The NAME entry has to be one line, so line feeds kept by RoffText become blanks.
  std::replace(line.begin(), line.end(), '\n', ' ');
  return "'\\\" -*- coding: UTF-8 -*-\n.TH " + RoffText(upper) + " " + std::to_string(section) +
         " \"" + info.date + "\" \"" +
         RoffText(info.source) + "\" \"" + RoffText(info.manual) + "\"\n.nh\n.ad l\n.SH NAME\n" +
         RoffText(title) + " \\- " + line + "\n";
}

std::string ManSeeAlso(const std::vector<std::string>& pages) {
  if (pages.empty()) return "";
  std::string out = ".SH SEE ALSO\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string& p = pages[i];
    // .BR alternates bold and roman between its arguments, so "kelbar(1)" is split into "kelbar"
    // and "(1)". A page without a parenthesis stays whole, with nothing after it.
    size_t paren = std::min(p.find('('), p.size());
    out += ".BR " + RoffText(p.substr(0, paren)) + " " + p.substr(paren) +
           (i + 1 < pages.size() ? ",\n" : "\n");
  }
  return out;
}

std::string RoffText(std::string_view text) {
  std::string out;
  // True until a character of the current line is written. Dropped bytes skip the update at the
  // bottom, so a "." that follows a removed escape sequence is still recognised as the first
  // character.
  bool lineStart = true;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) {
      i = SkipEscape(text, i);
      continue;
    }
    // C1 controls arrive as two UTF-8 bytes, C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      i += 2;
      continue;
    }
    ++i;
    // Has to come before the control character test, which would drop the tab and run two words
    // together.
    if (c == '\t') c = ' ';
    if ((c < 0x20 && c != '\n') || c == 0x7f) continue;
    // "\&" prints nothing, but it keeps roff from reading the line as a request.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += static_cast<char>(c);
    }
    lineStart = c == '\n';
  }
  return out;
}

std::vector<Command*> ManGroups(Command& root) {
  std::vector<Command*> out;
  // RootManPage applies the same test when it writes its "See" lines; the two must change
  // together, or the root page would name pages that are not in this list.
  for (Command* c : VisibleChildren(root))
    if (!c->Children().empty() || c->Name() != "help") out.push_back(c);
  return out;
}

std::string RootManPage(Command& root, const ManInfo& info) {
  const std::string name = root.Name();
  std::string out = ManHeader(name, root.shortDesc, info);
  out += ".SH SYNOPSIS\n" + Bold(name) + " [" + Italic("global options") + "] " + Italic("group") +
         " " + Italic("command") + " [" + Italic("arguments") + "] [" + Italic("flags") + "]\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(root.longDesc.empty() ? root.shortDesc : root.longDesc);
  out +=
      ".PP\nGlobal options are accepted before or after the command words. Every command\n"
      "shows its own help with " +
      Bold("--help") + ".\n";
  out += ".SH GLOBAL OPTIONS\n" + FlagEntries(root.LocalFlags());
  out += ".TP\n" + Bold("-h") + ", " + Bold("--help") + "\nShow the help of the command.\n";
  if (!root.version.empty())
    out += ".TP\n" + Bold("-v") + ", " + Bold("--version") + "\nShow the version and the build.\n";
  out += ".SH COMMANDS\n";
  // Collects the pages named along the way, so SEE ALSO lists commands first, then topics, then
  // the pages from info.seeAlso.
  std::vector<std::string> pages;
  for (Command* c : VisibleChildren(root)) {
    out += ".TP\n" + Bold(c->Name()) + "\n" + Paragraphs(c->shortDesc);
    // A command without children shows its usage here; a group's usage is left to its own page.
    if (c->Children().empty()) out += ".br\n" + UsageLine(*c) + "\n";
    if (!c->Children().empty() || c->Name() != "help") {
      pages.push_back(name + "-" + c->Name() + "(1)");
      out += ".br\nSee " + RoffText(pages.back()) + ".\n";
    }
  }
  if (!root.topics.empty()) {
    out += ".SH HELP TOPICS\n";
    for (const HelpTopic& t : root.topics) {
      pages.push_back(name + "-" + t.name + "(7)");
      out += ".TP\n" + Bold(name + " help " + t.name) + "\n" + Paragraphs(t.shortDesc) +
             ".br\nSee " + RoffText(pages.back()) + ".\n";
    }
  }
  for (const ManSection& s : info.extra) out += ExtraSection(s);
  pages.insert(pages.end(), info.seeAlso.begin(), info.seeAlso.end());
  out += ManSeeAlso(pages);
  return out;
}

namespace {

// Page for a command without children: OPTIONS holds its local flags, and the root page is named
// for the global ones.
std::string CommandPage(Command& c, const ManInfo& info) {
  const std::string root = c.Root().Name();
  std::string out = ManHeader(root + "-" + c.Name(), c.shortDesc, info);
  out += ".SH SYNOPSIS\n" + UsageLine(c) + "\n";
  out += ".SH DESCRIPTION\n" + Paragraphs(c.longDesc.empty() ? c.shortDesc : c.longDesc) +
         Aliases(c);
  std::string flags = FlagEntries(c.LocalFlags());
  if (!flags.empty()) out += ".SH OPTIONS\n" + flags;
  out += ".PP\nThe global options of " + RoffText(root + "(1)") + " apply too.\n";
  if (!c.examples.empty())
    out += ".SH EXAMPLES\n.nf\n" + RoffText(ExamplesText(c.examples)) + "\n.fi\n";
  out += ManSeeAlso({root + "(1)"});
  return out;
}

}  // namespace

std::string GroupManPage(Command& group, const ManInfo& info) {
  // A childless command has no subsections to list, so it takes the simpler layout.
  if (group.Children().empty()) return CommandPage(group, info);
  const std::string root = group.Root().Name();
  // Has to match the name RootManPage builds for its references, root name, hyphen, command name,
  // or SEE ALSO would point nowhere.
  const std::string page = root + "-" + group.Name();
  std::string out = ManHeader(page, group.shortDesc, info);
  out += ".SH SYNOPSIS\n" + Bold(group.CommandPath()) + " " + Italic("command") + " [" +
         Italic("arguments") + "] [" + Italic("flags") + "]\n";
  out += ".SH DESCRIPTION\n" +
         Paragraphs(group.longDesc.empty() ? group.shortDesc : group.longDesc) + Aliases(group);
  std::string flags = FlagEntries(group.LocalFlags());
  if (!flags.empty()) out += ".PP\nFlags of the group:\n" + flags;
  out += ".PP\nThe global options of " + RoffText(root + "(1)") + " apply to every command.\n";
  out += ".SH COMMANDS\n" + CommandSections(group);
  out += ManSeeAlso({root + "(1)"});
  return out;
}


// Section 7 agrees with the "(7)" that RootManPage puts after topic names.
std::string TopicManPage(Command& root, const HelpTopic& topic, const ManInfo& info) {
  std::string out = ManHeader(root.Name() + "-" + topic.name, topic.shortDesc, info, 7);
  out += ".SH DESCRIPTION\n" + Paragraphs(topic.text);
  out += ".PP\nThe same text: " + Bold(root.Name() + " help " + topic.name) + ".\n";
  out += ManSeeAlso({root.Name() + "(1)"});
  return out;
}

}  // namespace kelbar::cli
