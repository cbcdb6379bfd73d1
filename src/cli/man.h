// Manual pages in roff (man macros), written from the live command tree so
// that they say exactly what --help says. One page for the root (synopsis,
// global options, every group with its short text, plus sections the
// program supplies), one page per group (each command's usage, texts and
// flags), and a page made from another program's plain help text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace kelbar::cli {

// A section the program adds to its root page: a heading and either tagged
// entries (a name and its meaning) or paragraphs of text.
struct ManSection {
  std::string title;  // "ENVIRONMENT"
  std::vector<std::pair<std::string, std::string>> entries;
  std::string text;
};

struct ManInfo {
  std::string date;                  // "2026-12-15"
  std::string source;                // "kelbar 1.1.0"
  std::string manual;                // "kelbar manual"
  std::vector<ManSection> extra;     // root page only, after COMMANDS
  std::vector<std::string> seeAlso;  // further pages, "kelbar-sandbox(1)"
};

// Text made safe for a roff text line: backslashes and hyphens escaped, a
// leading "." or "'" neutralised, escape sequences and other control
// characters dropped. Line feeds are kept (each line is escaped).
std::string RoffText(std::string_view text);

// The lines of text without their trailing blanks, empty lines at the end
// dropped.
std::vector<std::string> ManLines(std::string_view text);

// The page's first lines: the coding tag, the title line, no hyphenation
// and a ragged right margin (names, paths and lists of values break badly),
// and the NAME section ("title \- summary").
std::string ManHeader(const std::string& title, std::string_view summary, const ManInfo& info,
                      int section = 1);
// A SEE ALSO section naming pages such as "kelbar(1)"; nothing when empty.
std::string ManSeeAlso(const std::vector<std::string>& pages);

// The commands of the root with a page of their own: the visible groups
// (children of root that have children) and the visible commands of the
// root itself but help, sorted by name.
std::vector<Command*> ManGroups(Command& root);

std::string RootManPage(Command& root, const ManInfo& info);
// The page of a group (one subsection per command) or of a command of the
// root (its synopsis, description, flags and examples).
std::string GroupManPage(Command& group, const ManInfo& info);
// "ROOT-TOPIC(7)": the text of a help topic.
std::string TopicManPage(Command& root, const HelpTopic& topic, const ManInfo& info);

// A page from a plain help text laid out as "Usage: NAME ..." (or the same
// in another language, the colon full- or half-width), description
// paragraphs, and headed blocks of "  -x, --flag ARG   meaning" lines with
// indented continuation lines.
std::string HelpTextManPage(const std::string& name, std::string_view help, const ManInfo& info);

}  // namespace kelbar::cli
