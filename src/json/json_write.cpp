// The indented and compact JSON forms with their escapes.
#include <cstdint>
#include <ostream>
#include <string>

#include "json/json_text.h"
#include "util/utf8.h"

namespace kelbar::jsonfmt {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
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
          if (c < 0x20) {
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
    } else if ((d.cp >= 0x80 && d.cp <= 0x9F) || d.cp == 0x2028 || d.cp == 0x2029) {
      // C1 controls are obeyed as escapes by some terminals; line and
      // paragraph separators end a line in JavaScript.
      AppendUnicodeEscape(out, d.cp);
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
  out += '"';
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
        out_ += std::to_string(v.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        out_ += std::to_string(v.template get<std::uint64_t>());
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

void IndentTo(std::ostream& out, const Json& v) { RenderTo(out, v, true); }
void IndentTo(std::ostream& out, const OrderedJson& v) { RenderTo(out, v, true); }

std::string Indent(const Json& v) { return Render(v, true); }
std::string Indent(const OrderedJson& v) { return Render(v, true); }
std::string Compact(const Json& v) { return Render(v, false); }
std::string Compact(const OrderedJson& v) { return Render(v, false); }

}  // namespace kelbar::jsonfmt
