/*
 * Builds small pieces of text for command output: palette colours around a string, JSON member
 * texts with fall-backs, the first word of a line and count phrases. The functions keep no state
 * and return new strings, so callers may pass temporary views.
 */
#include "cmd/module_render.h"

#include <ostream>

#include "json/json_text.h"
#include "ui/ui.h"

namespace kelbar::cmd::catalogue {

std::string Green(const Context& ctx, std::string_view text) {
  return ctx.style.colors.Green + std::string(text) + ctx.style.colors.Reset;
}

std::string Gray(const Context& ctx, std::string_view text) {
  return ctx.style.colors.Gray + std::string(text) + ctx.style.colors.Reset;
}

std::string FirstText(const Json& item, std::initializer_list<const char*> members) {
  std::string text;
  for (const char* m : members) {
    // Members are tried in the order given, so callers list the preferred one first.
    text = jsonfmt::MemberText(item, m);
    if (text != "<nil>" && !text.empty()) return text;
  }
  // Here the text may still be "<nil>" or empty; an empty member list gives an empty string.
  return text;
}

std::string OrDash(const Json& item, const char* member, bool alsoEmpty) {
  std::string text = jsonfmt::MemberText(item, member);
  if (text == "<nil>" || (alsoEmpty && text.empty())) return "-";
  return text;
}

std::string FirstWord(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  size_t b = line.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return "";
  size_t e = line.find_first_of(kBlanks, b);
  // For "  ab cd", b is 2 and e is 4, giving "ab"; without a later blank the word runs to the end.
  return std::string(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
}

std::string Counted(std::string_view prefix, size_t n, std::string_view suffix) {
  return std::string(prefix) + std::to_string(n) + std::string(suffix);
}

}  // namespace kelbar::cmd::catalogue
