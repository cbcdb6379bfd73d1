// The indented and compact JSON forms with their escapes.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>

#include "json/json_index.h"
#include "json/json_text.h"
#include "util/utf8.h"

namespace kelbar::jsonfmt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

namespace {

// The inside of a string literal: s with the escapes of our forms.
void AppendEscaped(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          // Safe to embed in HTML.
          AppendUnicodeEscape(out, c);
          break;
        default:
          // DEL, like the C1 controls below, is escaped so that the text
          // sink has nothing to replace and a reader gets the string back.
          if (c < 0x20 || c == 0x7F) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeAt(s, i);
    if (!d.valid) {
      out += "\\ufffd";
    } else if (EscapedAboveAscii(d.cp) || d.cp == 0x2028 || d.cp == 0x2029) {
      // Line and paragraph separators also end a line in JavaScript.
      AppendUnicodeEscape(out, d.cp);
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped(out, s);
  out += '"';
}

// A whole number the reader kept as an integer (one beyond 2^53).
template <class N>
void AppendWhole(std::string& out, N n) {
  out += std::to_string(n);
}

// A number token of a valid text, spelt as the writer spells the value the
// reader makes of it.
void AppendNumberToken(std::string& out, std::string_view token) {
  // Up to 15 digits: held exactly as a double whose shortest spelling is
  // the token itself (JSON has no leading zeros), except that -0 reads as 0.
  if (token.size() <= 15 && token.find_first_of(".eE") == std::string_view::npos) {
    if (token == "-0") {
      out += '0';
    } else {
      out.append(token);
    }
    return;
  }
  const ReadNumber n = ReadNumberToken(token);
  switch (n.kind) {
    case ReadNumber::Kind::kInteger:
      return AppendWhole(out, n.i);
    case ReadNumber::Kind::kUnsigned:
      return AppendWhole(out, n.u);
    case ReadNumber::Kind::kDouble:
      out += JsonNumberText(n.d);
  }
}

template <class J>
class Writer {
 public:
  // With a stream, the text is handed on in blocks as it is written, so a
  // big value never exists twice as text.
  Writer(std::string& out, bool indent, std::ostream* stream = nullptr)
      : out_(out), indent_(indent), stream_(stream) {}

  void Flush() {
    if (stream_ == nullptr) return;
    stream_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }

  void Write(const J& v, int depth) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
      case nlohmann::json::value_t::binary:
        out_ += "null";
        return;
      case nlohmann::json::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return;
      // A whole number keeps its exact digits (a 64-bit identifier must
      // name the same record when it is sent back).
      case nlohmann::json::value_t::number_integer:
        AppendWhole(out_, v.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        AppendWhole(out_, v.template get<std::uint64_t>());
        return;
      case nlohmann::json::value_t::number_float:
        out_ += JsonNumberText(v.template get<double>());
        return;
      case nlohmann::json::value_t::string:
        AppendQuoted(out_, v.template get_ref<const std::string&>());
        return;
      case nlohmann::json::value_t::array:
        WriteArray(v, depth);
        return;
      case nlohmann::json::value_t::object:
        WriteObject(v, depth);
        return;
    }
  }

 private:
  void NewLine(int depth) {
    if (stream_ != nullptr && out_.size() >= kBlock) Flush();
    if (!indent_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void WriteArray(const J& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      Write(e, depth + 1);
    }
    NewLine(depth);
    out_ += ']';
  }

  // Members in the order the object keeps: ascending keys for generic maps,
  // build order for records.
  void WriteObject(const J& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      AppendQuoted(out_, it.key());
      out_ += indent_ ? ": " : ":";
      Write(it.value(), depth + 1);
    }
    NewLine(depth);
    out_ += '}';
  }

  static constexpr std::size_t kBlock = 64 * 1024;

  std::string& out_;
  bool indent_;
  std::ostream* stream_;
};

// The indented form written from a valid text and its index, for the same
// bytes as Writer gives for the value the text reads as.
class TextWriter {
 public:
  TextWriter(const TextIndex& index, std::ostream& stream)
      : s_(index.Text()), index_(index), stream_(stream) {}

  void Run() {
    Value(index_.Root(), 0);
    Flush();
  }

 private:
  struct Member {
    std::string_view raw;  // the name as written, between its quotes
    std::string decoded;   // the name with its escapes resolved, if it has any
    bool escaped = false;
    size_t value = 0;
    std::string_view Name() const { return escaped ? std::string_view(decoded) : raw; }
  };

  void Flush() {
    stream_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }

  void NewLine(int depth) {
    if (out_.size() >= kBlock) Flush();
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  size_t End(size_t i) const { return index_.ValueEnd(i); }

  // A string literal; a long one is handed on in blocks as it is escaped,
  // cut only between characters.
  void Quoted(std::string_view text) {
    out_ += '"';
    while (text.size() > kBlock) {
      size_t cut = kBlock;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      if (cut == 0) cut = kBlock;  // a run of stray continuation bytes
      AppendEscaped(out_, text.substr(0, cut));
      Flush();
      text.remove_prefix(cut);
    }
    AppendEscaped(out_, text);
    out_ += '"';
  }

  // Writes the value starting at i; returns one past it.
  size_t Value(size_t i, int depth) {
    if (s_[i] == '[') return List(i, depth);
    if (s_[i] == '{') return Object(i, depth);
    const size_t end = index_.ValueEnd(i);
    const std::string_view token = s_.substr(i, end - i);
    if (token[0] == '"') {
      const std::string_view inside = token.substr(1, token.size() - 2);
      if (inside.find('\\') == std::string_view::npos) {
        Quoted(inside);
      } else {
        std::string text;
        AppendUnescaped(text, inside);
        Quoted(text);
      }
    } else if (token[0] == 't' || token[0] == 'f' || token[0] == 'n') {
      out_.append(token);
    } else {
      AppendNumberToken(out_, token);
    }
    return end;
  }

  size_t List(size_t i, int depth) {
    i = SkipJsonBlanks(s_, i + 1);
    if (s_[i] == ']') {
      out_ += "[]";
      return i + 1;
    }
    out_ += '[';
    for (bool first = true;; first = false) {
      if (!first) out_ += ',';
      NewLine(depth + 1);
      i = SkipJsonBlanks(s_, Value(i, depth + 1));
      if (s_[i] == ']') break;
      i = SkipJsonBlanks(s_, i + 1);
    }
    NewLine(depth);
    out_ += ']';
    return i + 1;
  }

  // The members of the object opening at i, in the order given; returns
  // one past the object.
  size_t Members(size_t i, std::vector<Member>& list) const {
    for (i = SkipJsonBlanks(s_, i + 1); s_[i] != '}';) {
      const size_t nameEnd = StringLiteralEnd(s_, i);
      Member& m = list.emplace_back();
      m.raw = s_.substr(i + 1, nameEnd - i - 2);
      m.escaped = m.raw.find('\\') != std::string_view::npos;
      if (m.escaped) AppendUnescaped(m.decoded, m.raw);
      m.value = SkipJsonBlanks(s_, SkipJsonBlanks(s_, nameEnd) + 1);
      i = SkipJsonBlanks(s_, End(m.value));
      if (s_[i] == ',') i = SkipJsonBlanks(s_, i + 1);
    }
    return i + 1;
  }

  static void SortByName(std::vector<Member>& list) {
    auto less = [](const Member& a, const Member& b) { return a.Name() < b.Name(); };
    if (list.size() > 16) return std::stable_sort(list.begin(), list.end(), less);
    for (size_t k = 1; k < list.size(); ++k) {  // stable, and no buffer
      for (size_t j = k; j > 0 && less(list[j], list[j - 1]); --j) std::swap(list[j], list[j - 1]);
    }
  }

  // Members sorted by name (bytes ascending); of equal names the last one
  // given is the one kept, as when the text is decoded.
  size_t Object(size_t i, int depth) {
    // Each depth keeps its list for the next object of that depth.
    if (lists_.size() <= static_cast<size_t>(depth)) lists_.resize(static_cast<size_t>(depth) + 1);
    std::vector<Member> list;
    list.swap(lists_[static_cast<size_t>(depth)]);
    list.clear();
    const size_t end = Members(i, list);
    if (list.empty()) {
      out_ += "{}";
    } else {
      SortByName(list);
      out_ += '{';
      bool first = true;
      for (size_t k = 0; k < list.size(); ++k) {
        if (k + 1 < list.size() && list[k + 1].Name() == list[k].Name()) continue;
        if (!first) out_ += ',';
        first = false;
        NewLine(depth + 1);
        AppendQuoted(out_, list[k].Name());
        out_ += ": ";
        Value(list[k].value, depth + 1);
      }
      NewLine(depth);
      out_ += '}';
    }
    lists_[static_cast<size_t>(depth)].swap(list);
    return end;
  }

  static constexpr std::size_t kBlock = 64 * 1024;

  std::string_view s_;
  const TextIndex& index_;
  std::ostream& stream_;
  std::string out_;
  std::vector<std::vector<Member>> lists_;
};

template <class J>
std::string Render(const J& v, bool indent) {
  std::string out;
  Writer<J>(out, indent).Write(v, 0);
  return out;
}

}  // namespace

std::string QuoteString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

template <class J>
void RenderTo(std::ostream& stream, const J& v, bool indent) {
  std::string out;
  Writer<J> w(out, indent, &stream);
  w.Write(v, 0);
  w.Flush();
}

void IndentTextTo(std::ostream& out, const TextIndex& index) { TextWriter(index, out).Run(); }

void IndentTo(std::ostream& out, const Json& v) { RenderTo(out, v, true); }
void IndentTo(std::ostream& out, const OrderedJson& v) { RenderTo(out, v, true); }

std::string Indent(const Json& v) { return Render(v, true); }
std::string Indent(const OrderedJson& v) { return Render(v, true); }
std::string Compact(const Json& v) { return Render(v, false); }
std::string Compact(const OrderedJson& v) { return Render(v, false); }

}  // namespace kelbar::jsonfmt
