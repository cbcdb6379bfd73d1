#include "cmd/engine/output.h"

#include <ostream>

#include "cli/command.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/text_sink.h"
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
  return jsonfmt::Parse(data) ? data : jsonfmt::Compact(Json(utf8::Sanitize(data)));
}

// Decodes data once and gives its text back before printing, so that only
// the decoded value is held while the output is written.
void PrintEnvelope(Context& ctx, client::ApiResponse&& resp, bool json, const Renderer* render,
                   const Unreadable& unreadable) {
  if (ctx.jq) return PrintFiltered(ctx, JqInput(resp.data));
  auto v = jsonfmt::Parse(resp.data);
  if (v) std::string().swap(resp.data);
  if (!v) {
    // Printed as it is where the text is the output; a renderer decodes
    // data, and an unreadable reply (a login page, garbage) is a failure.
    if (json || !render || !*render) {
      ctx.io.out << resp.data << "\n";
      return;
    }
    unreadable(v.error().message);
    return;
  }
  if (!json && render && *render) {
    try {
      (*render)(*v);
    } catch (const UnreadableData& e) {
      unreadable(e.what());
    }
    return;
  }
  jsonfmt::IndentTo(ctx.io.out, *v);
  ctx.io.out << "\n";
}

}  // namespace

void RequireList(const Json& data) {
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
  PrintEnvelope(ctx, client::ApiResponse(*reply.response), json, nullptr, nullptr);
}

void PrintApiResponse(Context& ctx, client::ApiResponse&& resp, bool json, const Renderer& render,
                      const Unreadable& unreadable) {
  PrintEnvelope(
      ctx, std::move(resp), json, &render,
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
