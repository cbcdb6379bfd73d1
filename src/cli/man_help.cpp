// A manual page from a program's plain help text, for a program that has no
// command tree of its own. The layout read:
//
//   Usage: NAME [options]          (any label; the line names the program)
//
//   Description paragraphs.
//
//   Options:                       (a heading: unindented, ends in a colon)
//     -q, --quiet        meaning
//     --listen HOST:PORT meaning, continued on
//                        further indented lines
//
//   Closing paragraphs.
#include "cli/man.h"
#include "util/text.h"

namespace kelbar::cli {

namespace {

bool IsIndented(const std::string& s) { return !s.empty() && (s[0] == ' ' || s[0] == '\t'); }

// A heading ends in a colon, half- or full-width, and is not indented.
std::string HeadingText(const std::string& line) {
  if (line.empty() || IsIndented(line)) return "";
  if (line.back() == ':') return line.substr(0, line.size() - 1);
  static const std::string kWideColon = "\xef\xbc\x9a";  // U+FF1A
  if (line.ends_with(kWideColon)) return line.substr(0, line.size() - kWideColon.size());
  return "";
}

// "--listen HOST:PORT" in bold option words and italic value words.
std::string OptionTag(const std::string& tag) {
  std::string out, word;
  auto flush = [&](char sep) {
    if (!word.empty()) {
      bool comma = word.back() == ',';
      if (comma) word.pop_back();
      out += (word[0] == '-' ? "\\fB" : "\\fI") + RoffText(word) + "\\fR" + (comma ? "," : "");
      word.clear();
    }
    if (sep) out += sep;
  };
  for (char c : tag) {
    if (c == ' ') {
      flush(' ');
    } else {
      word += c;
    }
  }
  flush(0);
  return out;
}

// Entries of an option block: tag and meaning split at the first run of two
// or more blanks; indented lines without a leading "-" continue the meaning.
std::string OptionBlock(const std::vector<std::string>& lines, size_t& i) {
  std::string out;
  for (; i < lines.size() && IsIndented(lines[i]); ++i) {
    std::string item(text::TrimLeft(lines[i], text::kBlanks));
    if (item[0] != '-') {
      out += ".br\n" + RoffText(item) + "\n";
      continue;
    }
    size_t gap = item.find("  ");
    std::string tag = item.substr(0, gap);
    std::string meaning(gap == std::string::npos
                            ? ""
                            : text::TrimLeft(std::string_view(item).substr(gap), text::kBlanks));
    out += ".TP\n" + OptionTag(tag) + "\n" + RoffText(meaning.empty() ? "-" : meaning) + "\n";
  }
  return out;
}

// Plain lines up to the next blank line or heading, each kept on its own.
std::string Paragraph(const std::vector<std::string>& lines, size_t& i) {
  std::string out;
  for (; i < lines.size() && !lines[i].empty() && HeadingText(lines[i]).empty(); ++i) {
    if (!out.empty()) out += ".br\n";
    out += RoffText(std::string(text::TrimLeft(lines[i], text::kBlanks))) + "\n";
  }
  return out;
}

}  // namespace

std::string HelpTextManPage(const std::string& name, std::string_view help, const ManInfo& info) {
  std::vector<std::string> lines = ManLines(help);
  size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  std::string synopsis = i < lines.size() ? lines[i++] : name;
  if (size_t at = synopsis.find(name); at != std::string::npos) synopsis = synopsis.substr(at);

  std::string description, summary, sections, notes;
  bool afterHeading = false;
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    std::string heading = HeadingText(lines[i]);
    if (!heading.empty()) {
      ++i;
      bool options = i < lines.size() && text::TrimLeft(lines[i], text::kBlanks).starts_with("-");
      sections += ".SH " + (options ? std::string("OPTIONS") : RoffText(heading)) + "\n";
      sections += options ? OptionBlock(lines, i) : Paragraph(lines, i);
      afterHeading = true;
      continue;
    }
    if (summary.empty()) summary = text::TrimLeft(lines[i], text::kBlanks);
    std::string& target = afterHeading ? notes : description;
    target += (target.empty() ? "" : ".PP\n") + Paragraph(lines, i);
  }

  std::string word = synopsis.substr(0, synopsis.find(' '));
  std::string rest = synopsis.substr(word.size());
  std::string page = ManHeader(name, summary.empty() ? name : summary, info);
  page += ".SH SYNOPSIS\n\\fB" + RoffText(word) + "\\fR" + RoffText(rest) + "\n";
  if (!description.empty()) page += ".SH DESCRIPTION\n" + description;
  page += sections;
  if (!notes.empty()) page += ".SH NOTES\n" + notes;
  return page + ManSeeAlso(info.seeAlso);
}

}  // namespace kelbar::cli
