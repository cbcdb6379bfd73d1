#include "importer/ledger_line.h"

#include "json/json_text.h"

namespace kelbar::importer {

using Json = nlohmann::json;

namespace {

// Length of the UTF-8 sequence starting at p (which holds a byte >= 0x80),
// or 0 when it is not well formed.
size_t Utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2: C3 A9 gives 2,
  // while C3 at the end of the text gives 0.
  unsigned char c = p[0];
  // The bound is tested before the byte is read, so a sequence cut off by the end counts as
  // malformed.
  auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The fast scanner. Every function returns false when the text is not
// certainly valid in the exact form it handles; the caller then falls back
// to the full parser.
class Scanner {
 public:
  explicit Scanner(std::string_view s)
      : p_(reinterpret_cast<const unsigned char*>(s.data())), end_(p_ + s.size()) {}

  bool AtEnd() const { return p_ == end_; }
  const char* Pos() const { return reinterpret_cast<const char*>(p_); }

  // Moves on only after a full match. A miss leaves the position alone, which is what lets callers
  // try optional parts such as a minus sign or the data member.
  bool Lit(std::string_view lit) {
    if (static_cast<size_t>(end_ - p_) < lit.size()) return false;
    if (std::string_view(Pos(), lit.size()) != lit) return false;
    p_ += lit.size();
    return true;
  }
  bool Peek(char c) const { return p_ < end_ && *p_ == static_cast<unsigned char>(c); }

  // A string without escapes or control characters, in valid UTF-8. The
  // opening quote is the current byte; out receives the content.
  bool PlainString(std::string_view& out) {
    if (!Peek('"')) return false;
    const unsigned char* start = ++p_;
    while (p_ < end_) {
      unsigned char c = *p_;
      if (c == '"') {
        out = std::string_view(reinterpret_cast<const char*>(start), p_ - start);
        ++p_;
        return true;
      }
      // An escape would have to be decoded, and a view into the line cannot hold decoded text, so
      // such strings go to the full parser.
      if (c < 0x20 || c == '\\') return false;
      if (c < 0x80) {
        ++p_;
        continue;
      }
      size_t n = Utf8SeqLen(p_, end_);
      if (n == 0) return false;
      p_ += n;
    }
    return false;
  }

  // Object and Array call back here for each nested value, so the depth limit bounds the
  // recursion. A value nested too deeply is not called invalid; it only makes the fast path give
  // up.
  bool Value(int depth) {
    if (p_ >= end_ || depth > 64) return false;
    std::string_view ignored;
    switch (*p_) {
      case '{':
        return Object(depth + 1);
      case '[':
        return Array(depth + 1);
      case '"':
        return PlainString(ignored);
      case 't':
        return Lit("true");
      case 'f':
        return Lit("false");
      case 'n':
        return Lit("null");
      // Any other byte lands here too; Number refuses it because it finds no digits.
      default:
        return Number();
    }
  }

  bool Object(int depth) {
    if (!Lit("{")) return false;
    if (Lit("}")) return true;
    for (;;) {
      std::string_view name;
      if (!PlainString(name) || !Lit(":") || !Value(depth)) return false;
      if (Lit("}")) return true;
      if (!Lit(",")) return false;
    }
  }

 private:
  bool Array(int depth) {
    if (!Lit("[")) return false;
    if (Lit("]")) return true;
    for (;;) {
      if (!Value(depth)) return false;
      if (Lit("]")) return true;
      if (!Lit(",")) return false;
    }
  }

  // Plain numbers only: an optional minus, an integer part without leading
  // zeros and an optional fraction, at most 15 digits each, so that the
  // value is certain to be read without overflow. Exponents go the long way.
  bool Number() {
    Lit("-");
    size_t digits = Digits();
    if (digits == 0 || digits > 15) return false;
    // Looks back at the first digit of the run: "07" is refused, while "0" and "0.5" pass.
    if (digits > 1 && *(p_ - digits) == '0') return false;
    if (Lit(".")) {
      size_t frac = Digits();
      if (frac == 0 || frac > 15) return false;
    }
    // In "1e5" the digits end before the "e", so the number is handed on instead of being taken as
    // 1.
    return !(Peek('e') || Peek('E'));
  }
  size_t Digits() {
    const unsigned char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return static_cast<size_t>(p_ - start);
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// Matches the members byte for byte, without spaces between them. The output is assigned only
// after the whole line has matched, so a failed attempt leaves it untouched for SlowDecode.
bool FastDecode(std::string_view line, LedgerEntry& out) {
  Scanner s(line);
  std::string_view ts, key, state, error;
  if (!s.Lit("{\"ts\":") || !s.PlainString(ts)) return false;
  if (!s.Lit(",\"key\":") || !s.PlainString(key)) return false;
  if (!s.Lit(",\"state\":") || !s.PlainString(state)) return false;
  std::string_view data;
  if (s.Lit(",\"data\":")) {
    // The object is checked but kept as the raw slice of the line, so nothing is parsed or copied
    // here.
    const char* start = s.Pos();
    if (!s.Peek('{') || !s.Object(1)) return false;
    data = std::string_view(start, s.Pos() - start);
    // An empty object becomes empty text, as in SlowDecode; users of the entry test data.empty()
    // to see whether there is any.
    if (data == "{}") data = {};
  }
  // A missing error passes; one that is present must be a plain string.
  if (s.Lit(",\"error\":") && !s.PlainString(error)) return false;
  if (!s.Lit("}") || !s.AtEnd()) return false;
  out = LedgerEntry{ts, key, state, data, error};
  return true;
}

// A member that must be a string; null leaves it empty.
bool TakeString(const Json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  out.clear();
  // A missing member is accepted like null, so the required key is not enforced here; Ledger::Load
  // drops records whose key is empty.
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool SlowDecode(std::string_view line, LedgerEntry& out, std::string& scratch) {
  // With exceptions turned off, bad text comes back as a discarded value.
  Json j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  std::string ts, key, state, error, data;
  if (!TakeString(j, "ts", ts) || !TakeString(j, "key", key) || !TakeString(j, "state", state) ||
      !TakeString(j, "error", error)) {
    return false;
  }
  auto it = j.find("data");
  if (it != j.end() && !it->is_null()) {
    if (!it->is_object()) return false;
    // Written out again because the input may hold spaces or another member order; the entry then
    // carries compact text.
    if (!it->empty()) data = jsonfmt::Compact(*it);
  }
  // The five texts are joined before any view is cut, since appending later could move the string.
  // With a ts of 20 bytes and a key of 3, the key starts at 20 and the state at 23.
  scratch = ts + key + state + data + error;
  std::string_view all(scratch);
  size_t at = 0;
  auto next = [&](size_t n) {
    std::string_view v = all.substr(at, n);
    at += n;
    return v;
  };
  // These calls must follow the order of the concatenation above, because each one starts where
  // the previous one ended.
  out.ts = next(ts.size());
  out.key = next(key.size());
  out.state = next(state.size());
  out.data = next(data.size());
  out.error = next(error.size());
  return true;
}

bool SafeAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
  }
  return true;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  if (SafeAscii(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += jsonfmt::QuoteString(s);
  }
}

// Parses the text anew on each call, so keep the result when reading several members. Text that
// does not parse to an object gives an empty object, not an error.
Json LedgerEntry::DataJson() const {
  if (data.empty()) return Json::object();
  Json j = Json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Json::object();
  return j;
}

std::string LedgerEntry::DataString(std::string_view member) const {
  if (data.empty()) return {};
  Json j = DataJson();
  auto it = j.find(std::string(member));
  // A number or other non-string member gives the same empty result as a missing one.
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string EncodeLedgerLine(std::string_view ts, std::string_view key, std::string_view state,
                             const Json& data, std::string_view error) {
  std::string out;
  // A starting size only; data is not counted and the string grows as needed.
  out.reserve(96 + key.size() + error.size());
  out += "{\"ts\":";
  AppendQuoted(out, ts);
  out += ",\"key\":";
  AppendQuoted(out, key);
  out += ",\"state\":";
  AppendQuoted(out, state);
  // Null, an empty object and any other kind of value leave the member out.
  if (data.is_object() && !data.empty()) {
    out += ",\"data\":";
    out += jsonfmt::Compact(data);
  }
  if (!error.empty()) {
    out += ",\"error\":";
    AppendQuoted(out, error);
  }
  // The line feed is part of the record: Ledger::Append looks for it at the end of the file to
  // detect a torn line.
  out += "}\n";
  return out;
}

bool EncodeLedgerLine(const LedgerEntry& e, std::string& out) {
  // Stays null when the entry has no data, which makes the call below omit the member.
  Json data;
  if (!e.data.empty()) {
    data = Json::parse(e.data, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return false;
  }
  // Appends to out, so Compact can gather all its lines in one string. On a false return out is
  // unchanged.
  out += EncodeLedgerLine(e.ts, e.key, e.state, data, e.error);
  return true;
}

bool DecodeLedgerLine(std::string_view line, LedgerEntry& out, std::string& scratch) {
  // Nesting beyond the limit would overflow the stack of whoever writes the
  // data out again: such a line is skipped like any undecodable one.
  if (!jsonfmt::WithinDepth(line)) return false;
  return FastDecode(line, out) || SlowDecode(line, out, scratch);
}

}  // namespace kelbar::importer
