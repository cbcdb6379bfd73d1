#include "cmd/engine/output.h"

#include <ostream>

#include "cli/command.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/text_sink.h"
#include "json/json_index.h"
#include "json/json_text.h"
#include "ui/ui.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace kelbar::cmd {

// Lines carry text from the server (messages, names, values): it never
// reaches the terminal as control sequences.
static std::string SafeLineText(std::string_view text) { return utf8::TerminalSafe(text); }

void ExitRun(int code) { throw cli::ExitRun{code}; }

void ErrorLine(Context& ctx, std::string_view text) { FailLine(ctx, "错误:", text); }

void FailLine(Context& ctx, std::string_view prefix, std::string_view text) {
  ctx.io.err << ctx.style.colors.Red << prefix << ctx.style.colors.Reset << " "
             << SafeLineText(text) << "\n";
  ctx.io.err.flush();
  ExitRun(1);
}

void WarnLine(Context& ctx, std::string_view text) {
  ctx.io.err << ctx.style.colors.Yellow << "警告:" << ctx.style.colors.Reset << " "
             << SafeLineText(text) << "\n";
}

void HintLine(Context& ctx, std::string_view text) {
  ctx.io.err << ctx.style.colors.Yellow << "提示:" << ctx.style.colors.Reset << " "
             << SafeLineText(text) << "\n";
}

void SuccessLine(Context& ctx, std::string_view text) {
  ctx.io.out << ctx.style.colors.Green << "✓ " << SafeLineText(text) << ctx.style.colors.Reset
             << "\n";
}

void SuccessMark(Context& ctx, std::string_view text) {
  ctx.io.out << ctx.style.colors.Green << "✓" << ctx.style.colors.Reset << " " << SafeLineText(text)
             << "\n";
}

void SectionTitle(Context& ctx, std::string_view text, bool blankAfter) {
  ctx.io.out << ctx.style.colors.Cyan << SafeLineText(text) << ctx.style.colors.Reset
             << (blankAfter ? "\n\n" : "\n");
}

void EmptyNote(Context& ctx, std::string_view text) {
  ctx.io.out << ctx.style.colors.Yellow << SafeLineText(text) << ctx.style.colors.Reset << "\n";
}

// A note is the live line of the text sink: whatever is printed next erases
// it first, so a note never runs into the line after it.
void Progress(Context& ctx, std::string_view text) {
  if (TextSink* sink = TextSink::Of(ctx.io.err)) return sink->DrawNote(SafeLineText(text));
  ctx.io.err << SafeLineText(text) << "\r";
  ctx.io.err.flush();
}

void ProgressDone(Context& ctx) {
  if (TextSink* sink = TextSink::Of(ctx.io.err)) return sink->ClearLive();
  ctx.io.err << "\r\x1b[K";
  ctx.io.err.flush();
}

namespace {

// The data as the --jq filter reads it: absent is null, text that does not
// decode is a string.
std::string JqInput(const std::string& data) {
  if (data.empty()) return "null";
  // Checked with the text index, as Parse would read it, without decoding.
  std::string sanitized;
  std::string_view text = data;
  if (!utf8::IsValid(text)) text = sanitized = utf8::Sanitize(text);
  return jsonfmt::TextIndex::Of(text) ? data : jsonfmt::Compact(Json(utf8::Sanitize(data)));
}

// Which renderer a reply goes to, if any.
struct Renderers {
  const Renderer* one = nullptr;
  const ListRenderer* list = nullptr;
  bool Any() const { return (one != nullptr && *one) || (list != nullptr && *list); }
};

template <class F>
void Rendering(const Unreadable& unreadable, F&& render) {
  try {
    render();
  } catch (const UnreadableData& e) {
    unreadable(e.what());
  }
}

// Data printed as indented JSON is written from its text, and a list
// renderer walks a list in its text. Only a renderer of single values gets
// the data decoded whole, and the text is given back before it prints.
// Data the reader refuses (a login page, garbage, nothing) is printed as it
// is where the text is the output; for a renderer, which decodes data, the
// reply is a failure with the reader's own message.
void PrintEnvelope(Context& ctx, client::ApiResponse&& resp, bool json, Renderers r,
                   const Unreadable& unreadable) {
  if (ctx.jq) return PrintFiltered(ctx, JqInput(resp.data));
  std::string data;
  data.swap(resp.data);
  // Invalid bytes read as U+FFFD, as everywhere JSON is decoded.
  std::string sanitized;
  std::string_view text = data;
  if (!utf8::IsValid(text)) text = sanitized = utf8::Sanitize(text);
  const bool rendered = !json && r.Any();
  const auto index = jsonfmt::TextIndex::Of(text);
  if (index && !rendered) {
    jsonfmt::IndentTextTo(ctx.io.out, *index);
    ctx.io.out << "\n";
    return;
  }
  if (index && r.list != nullptr && *r.list && text[index->Root()] == '[') {
    return Rendering(unreadable, [&] { (*r.list)(ListData(*index)); });
  }
  auto v = index ? Result<Json>(jsonfmt::DecodeIndexed(*index, index->Root()))
                 : jsonfmt::ParseUtf8(text);
  if (!v) {
    if (!rendered) {
      ctx.io.out << data << "\n";
      return;
    }
    return unreadable(v.error().message);
  }
  std::string().swap(data);
  std::string().swap(sanitized);
  if (!rendered) {
    jsonfmt::IndentTo(ctx.io.out, *v);
    ctx.io.out << "\n";
  } else if (r.one != nullptr && *r.one) {
    Rendering(unreadable, [&] { (*r.one)(*v); });
  } else {
    Rendering(unreadable, [&] { (*r.list)(ListData(*v)); });
  }
}

}  // namespace

void RequireList(const Json& data) { RequireList(ListData(data)); }

void RequireList(const ListData& data) {
  if (data.is_null() || data.is_array()) return;
  throw UnreadableData(std::string("json: cannot unmarshal ") + data.type_name() + " into a list");
}

void RequireRecord(const Json& data) {
  if (data.is_null() || data.is_object()) return;
  throw UnreadableData(std::string("json: cannot unmarshal ") + data.type_name() +
                       " into a record");
}

void PrintApiResponse(Context& ctx, const client::Reply& reply, bool json) {
  if (reply.error) ErrorLine(ctx, reply.error->message);
  if (!reply.response) return;
  PrintEnvelope(ctx, client::ApiResponse(*reply.response), json, {}, nullptr);
}

void PrintApiResponse(Context& ctx, client::ApiResponse&& resp, bool json, const Renderer& render,
                      const Unreadable& unreadable) {
  PrintEnvelope(
      ctx, std::move(resp), json, {.one = &render},
      unreadable ? unreadable : [&ctx](const std::string& m) { ErrorLine(ctx, m); });
}

void PrintApiResponse(Context& ctx, client::ApiResponse&& resp, bool json,
                      const ListRenderer& render, const Unreadable& unreadable) {
  PrintEnvelope(
      ctx, std::move(resp), json, {.list = &render},
      unreadable ? unreadable : [&ctx](const std::string& m) { ErrorLine(ctx, m); });
}

void PrintApiResponse(Context& ctx, const client::ApiResponse& resp, bool json,
                      const Renderer& render, const Unreadable& unreadable) {
  PrintApiResponse(ctx, client::ApiResponse(resp), json, render, unreadable);
}

void PrintValue(Context& ctx, const Json& value) {
  if (ctx.jq) return PrintFiltered(ctx, jsonfmt::Compact(value));
  jsonfmt::IndentTo(ctx.io.out, value);
  ctx.io.out << "\n";
}

void PrintValue(Context& ctx, const OrderedJson& value) {
  if (ctx.jq) return PrintFiltered(ctx, jsonfmt::Compact(value));
  jsonfmt::IndentTo(ctx.io.out, value);
  ctx.io.out << "\n";
}

Result<Json> ReadJsonFile(const std::string& path) {
  auto text = fs::ReadFileUpTo(path);
  if (!text) return Fail("读取文件 " + path + " 失败: " + text.error().message);
  auto v = jsonfmt::Parse(*text);
  if (!v) return Fail("解析 JSON 失败: " + v.error().message);
  return *v;
}

void WriteOutput(Context& ctx, std::string_view content, const std::string& path) {
  if (path.empty()) {
    ctx.io.out << SafeLineText(content) << "\n";
    return;
  }
  if (auto r = fs::MkdirAll(fs::DirName(path), 0755); !r)
    ErrorLine(ctx, "创建目录失败: " + r.error().message);
  if (auto r = fs::WriteFileAtomic(path, content, 0644); !r)
    ErrorLine(ctx, "写入文件失败: " + r.error().message);
  SuccessLine(ctx, "输出已保存到: " + path);
}

bool ConfirmedOrHint(Context& ctx, bool yes, std::string_view what) {
  if (yes) return true;
  HintLine(ctx, "该操作会" + std::string(what) + "，确认执行请加 --yes");
  return false;
}

}  // namespace kelbar::cmd
