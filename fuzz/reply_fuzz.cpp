// Replies as the server may send them: the envelope rules, then the JSON
// text forms of whatever data decodes, the indented one also as written
// from the text itself. The compact form, once written, reads back as
// itself, and the indented form reads back as the same value. (Once: -0.0
// is written "-0", which reads back as the integer 0.)
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "client/envelope.h"
#include "json/json_index.h"
#include "json/json_text.h"
#include "util/utf8.h"

using namespace kelbar;

namespace {

// The indented form written from the text is the indented form of the
// value, and the text index accepts exactly what the reader reads.
void FromText(std::string_view text, const std::optional<jsonfmt::Json>& v) {
  const std::string valid = utf8::Sanitize(text);
  const auto index = jsonfmt::TextIndex::Of(valid);
  if (index.has_value() != v.has_value()) std::abort();
  if (!index) return;
  std::ostringstream out;
  jsonfmt::IndentTextTo(out, *index);
  if (out.str() != jsonfmt::Indent(*v)) std::abort();
}

void Forms(std::string_view text) {
  auto v = jsonfmt::Parse(text);
  FromText(text, v ? std::optional<jsonfmt::Json>(*v) : std::nullopt);
  if (!v) return;
  auto once = jsonfmt::Parse(jsonfmt::Compact(*v));
  if (!once) std::abort();
  const std::string compact = jsonfmt::Compact(*once);
  auto again = jsonfmt::Parse(compact);
  if (!again || jsonfmt::Compact(*again) != compact) std::abort();
  auto indented = jsonfmt::Parse(jsonfmt::Indent(*once));
  if (!indented || jsonfmt::Compact(*indented) != compact) std::abort();
  (void)jsonfmt::ValueText(*v);
  const std::string shown = utf8::TerminalSafe(jsonfmt::ValueText(*v));
  if (!utf8::IsValid(shown)) std::abort();
  auto ordered = jsonfmt::ParseOrdered(text);
  if (!ordered) std::abort();
  (void)jsonfmt::Compact(*ordered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  for (int status : {200, 500}) {
    client::HttpResponse res;
    res.status = status;
    res.body = std::string(body);
    client::Reply reply = client::InterpretReply(res);
    if (reply.error) {
      if (!utf8::IsValid(utf8::TerminalSafe(reply.error->message))) std::abort();
    } else if (reply.response) {
      Forms(reply.response->data);
    }
  }
  Forms(body);
  return 0;
}
