/*
 * Binds command-line flags to the caller's variables and builds the checks on argument counts.
 * Registering a flag writes the default into its target, then stores a Flag whose set and get
 * closures work on that same variable, so the target must outlive the flag set. Lookups by name or
 * letter hand out the stored flags. Setters and argument rules share one convention: std::nullopt
 * means accepted, a string is the reason for refusal.
 */
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "cli/command.h"

namespace kelbar::cli {

namespace {

// The strconv-style text of a rejected value, e.g.
// strconv.ParseInt: parsing "abc": invalid syntax.
std::string SyntaxError(const std::string& fn, const std::string& value, bool range = false) {
  return fn + ": parsing \"" + value + "\": " + (range ? "value out of range" : "invalid syntax");
}

// Only these exact spellings count, so "tRUE" and an empty value give std::nullopt, which keeps
// "not a boolean" apart from a valid false.
std::optional<bool> ParseBoolText(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return std::nullopt;
}

}  // namespace

// The returned reference lets the caller adjust the flag further. The Flag sits on the heap, so it
// stays put when later registrations make flags_ grow.
Flag& FlagSet::String(std::string* target, const std::string& name, const std::string& shorthand,
                      const std::string& def, const std::string& usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = FlagType::String;
  f->defValue = def;
  f->set = [target](const std::string& v) -> std::optional<std::string> {
    *target = v;
    return std::nullopt;
  };
  f->get = [target] { return *target; };
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::Bool(bool* target, const std::string& name, const std::string& shorthand, bool def,
                    const std::string& usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = FlagType::Bool;
  f->defValue = def ? "true" : "false";
  f->set = [target](const std::string& v) -> std::optional<std::string> {
    auto b = ParseBoolText(v);
    // Leaves before the write, so a rejected value keeps the target as it was.
    if (!b) return SyntaxError("strconv.ParseBool", v);
    *target = *b;
    return std::nullopt;
  };
  f->get = [target] { return std::string(*target ? "true" : "false"); };
  flags_.push_back(std::move(f));
  return *flags_.back();
}

// The setter works in stages: sign, base prefix, digit check, conversion, range check. "-0x10"
// sets neg, picks base 16, leaves "10" as digits and stores -16.
Flag& FlagSet::Int(int* target, const std::string& name, const std::string& shorthand, int def,
                   const std::string& usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  f->type = FlagType::Int;
  f->defValue = std::to_string(def);
  f->set = [target](const std::string& v) -> std::optional<std::string> {
    // Base prefixes 0x, 0o, 0b and a leading 0 for octal, as integer flags
    // conventionally accept; underscores are not digits here.
    std::string s = v;
    bool neg = false;
    size_t i = 0;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      neg = s[0] == '-';
      i = 1;
    }
    int base = 10;
    // Needs a character after the zero, so a plain "0" stays decimal, while "010" is read in base
    // 8 and gives 8.
    if (s.size() > i + 1 && s[i] == '0') {
      char p = s[i + 1];
      if (p == 'x' || p == 'X')
        base = 16, i += 2;
      else if (p == 'o' || p == 'O')
        base = 8, i += 2;
      else if (p == 'b' || p == 'B')
        base = 2, i += 2;
      else
        base = 8, i += 1;
    }
    std::string digits = s.substr(i);
    // Reached by an empty value, a lone sign, or a bare prefix such as "0x".
    if (digits.empty()) return SyntaxError("strconv.ParseInt", v);
    // strtoll would skip leading blanks, take a second sign and stop quietly at a bad character.
    // Checking each digit first rules that out, which is why no end pointer is needed below; 99 is
    // above every base.
    for (char c : digits) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'z') ? c - 'a' + 10
              : (c >= 'A' && c <= 'Z') ? c - 'A' + 10
                                       : 99;
      if (d >= base) return SyntaxError("strconv.ParseInt", v);
    }
    errno = 0;
    long long n = std::strtoll(digits.c_str(), nullptr, base);
    if (errno == ERANGE) return SyntaxError("strconv.ParseInt", v, true);
    // Negating in long long before the range check lets "-2147483648" through, whose positive half
    // does not fit a 32-bit int.
    if (neg) n = -n;
    if (n > std::numeric_limits<int>::max() || n < std::numeric_limits<int>::min())
      return SyntaxError("strconv.ParseInt", v, true);
    *target = static_cast<int>(n);
    return std::nullopt;
  };
  f->get = [target] { return std::to_string(*target); };
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag* FlagSet::Lookup(const std::string& name) {
  for (auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

// Flags without a letter are skipped, so an empty argument finds nothing instead of the first such
// flag.
Flag* FlagSet::LookupShort(const std::string& letter) {
  for (auto& f : flags_)
    if (!f->shorthand.empty() && f->shorthand == letter) return f.get();
  return nullptr;
}

namespace {
std::string Plural(int n, const char* word) { return std::to_string(n) + " " + word; }
}  // namespace

// ExactArgs(2) given three arguments answers "accepts 2 arg(s), received 3".
ArgRule ExactArgs(int n) {
  return [n](const std::vector<std::string>& a) -> std::optional<std::string> {
    if (static_cast<int>(a.size()) == n) return std::nullopt;
    return "accepts " + Plural(n, "arg(s), received ") + std::to_string(a.size());
  };
}

// Both bounds are inclusive.
ArgRule RangeArgs(int lo, int hi) {
  return [lo, hi](const std::vector<std::string>& a) -> std::optional<std::string> {
    int k = static_cast<int>(a.size());
    if (k >= lo && k <= hi) return std::nullopt;
    return "accepts between " + std::to_string(lo) + " and " + std::to_string(hi) +
           " arg(s), received " + std::to_string(k);
  };
}

ArgRule MaximumNArgs(int n) {
  return [n](const std::vector<std::string>& a) -> std::optional<std::string> {
    if (static_cast<int>(a.size()) <= n) return std::nullopt;
    return "accepts at most " + std::to_string(n) + " arg(s), received " + std::to_string(a.size());
  };
}

ArgRule MinimumNArgs(int n) {
  return [n](const std::vector<std::string>& a) -> std::optional<std::string> {
    if (static_cast<int>(a.size()) >= n) return std::nullopt;
    return "requires at least " + std::to_string(n) + " arg(s), only received " +
           std::to_string(a.size());
  };
}

}  // namespace kelbar::cli
