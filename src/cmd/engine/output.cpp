#include "cmd/engine/output.h"

#include <optional>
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

namespace {

void WriteFailLine(Context& ctx, std::string_view prefix, std::string_view text) {
  ctx.io.err << ctx.style.colors.Red << prefix << ctx.style.colors.Reset << " "
             << SafeLineText(ctx.WithProfileNote(text)) << "\n";
  ctx.io.err.flush();
}

}  // namespace

void FailLine(Context& ctx, std::string_view prefix, std::string_view text) {
  WriteFailLine(ctx, prefix, text);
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

void NextStepHint(Context& ctx) {
  if (!ctx.io.errTerminal) return;
  switch (ctx.LastFailure()) {
    case client::FailureKind::None:
      return;
    case client::FailureKind::Connection: {
      const std::string& proxy = ctx.client().Proxy;
      if (!proxy.empty()) {
        HintLine(ctx,
                 "请求经代理 " + client::RedactUrl(proxy) +
                     " 发出: 检查代理是否可用 (--proxy、kelbar config get proxy 或 http_proxy)");
      } else {
        HintLine(ctx, "检查服务器地址: kelbar config get host，或用 --host 指定");
      }
      return;
    }
    case client::FailureKind::SessionExpired:
      if (!ctx.logsIn) HintLine(ctx, "登录已失效，请重新登录: kelbar user login");
      return;
    case client::FailureKind::NotFound:
      HintLine(ctx,
               "服务器没有这个接口，平台可能比 kelbar 旧: kelbar --version 查看版本，"
               "kelbar api PATH 可直接试一个路径");
      return;
  }
}

void ErrorLineWithHint(Context& ctx, std::string_view text, std::string_view hint) {
  WriteFailLine(ctx, "错误:", text);
  if (ctx.io.errTerminal) HintLine(ctx, hint);
  ExitRun(1);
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

// The JSON kind of the value starting at text[at], named as the decoder
// names it.
const char* KindAt(std::string_view text, size_t at) {
  switch (text[at]) {
    case '{':
      return "object";
    case '[':
      return "array";
    case '"':
      return "string";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

// Why the indexed data is not of the shape, or nothing when it is. Null is
// every shape (no list, no record); a list of objects may hold nulls.
std::optional<std::string> ShapeFault(const jsonfmt::TextIndex& index, DataShape shape) {
  const std::string_view s = index.Text();
  const size_t root = index.Root();
  if (shape == DataShape::Any || s[root] == 'n') return std::nullopt;
  auto fault = [&](size_t at, const char* into) {
    return std::string("json: cannot unmarshal ") + KindAt(s, at) + " into " + into;
  };
  if (shape == DataShape::Object) {
    return s[root] == '{' ? std::nullopt : std::optional(fault(root, "a record"));
  }
  if (s[root] != '[') return fault(root, "a list");
  std::optional<std::string> first;
  index.ForEachElement(root, [&](size_t begin, size_t) {
    if (!first && s[begin] != '{' && s[begin] != 'n') first = fault(begin, "a record");
  });
  return first;
}

// Data printed as indented JSON is written from its text, and a list
// renderer walks a list in its text. Only a renderer of single values gets
// the data decoded whole, and the text is given back before it prints.
// No data is null. Data the reader refuses (a login page, garbage) is
// printed as it is in JSON mode and as null otherwise; for a renderer, and
// for a command that reads its data as one shape, it is a failure with the
// reader's own message, in every mode.
void PrintEnvelope(Context& ctx, client::ApiResponse&& resp, bool json, Renderers r,
                   DataShape shape, const Unreadable& unreadable) {
  std::string data;
  data.swap(resp.data);
  // Invalid bytes read as U+FFFD, as everywhere JSON is decoded.
  std::string sanitized;
  std::string_view text = data;
  if (!utf8::IsValid(text)) text = sanitized = utf8::Sanitize(text);
  // No data member, or a body that is JSON null.
  if (text.empty()) text = "null";
  const auto index = jsonfmt::TextIndex::Of(text);
  const bool rendered = !json && !ctx.jq && r.Any();
  if (shape != DataShape::Any || rendered) {
    if (!index) return unreadable(jsonfmt::ParseUtf8(text).error().message);
    if (auto fault = ShapeFault(*index, shape)) return unreadable(*fault);
  }
  if (ctx.jq) return PrintFilteredData(ctx, std::move(data));
  if (!index) {
    ctx.io.out << (json ? std::string_view(data) : std::string_view("null")) << "\n";
    return;
  }
  if (!rendered) {
    jsonfmt::IndentTextTo(ctx.io.out, *index);
    ctx.io.out << "\n";
    return;
  }
  if (r.list != nullptr && *r.list && text[index->Root()] == '[') {
    return Rendering(unreadable, [&] { (*r.list)(ListData(*index)); });
  }
  Json v = jsonfmt::DecodeIndexed(*index, index->Root());
  std::string().swap(data);
  std::string().swap(sanitized);
  if (r.one != nullptr && *r.one) {
    Rendering(unreadable, [&] { (*r.one)(v); });
  } else {
    Rendering(unreadable, [&] { (*r.list)(ListData(v)); });
  }
}

}  // namespace

void RequireList(const Json& data) { RequireList(ListData(data)); }

void RequireList(const ListData& data) {
  if (data.is_null() || data.is_array()) return;
  throw UnreadableData(std::string("json: cannot unmarshal ") + data.type_name() + " into a list");
}

void PrintApiResponse(Context& ctx, const client::Reply& reply, bool json) {
  if (reply.error) ErrorLine(ctx, reply.error->message);
  if (!reply.response) return;
  PrintEnvelope(ctx, client::ApiResponse(*reply.response), json, {}, DataShape::Any, nullptr);
}

void PrintApiResponse(Context& ctx, client::ApiResponse&& resp, bool json, const Renderer& render,
                      const Unreadable& unreadable, DataShape shape) {
  PrintEnvelope(
      ctx, std::move(resp), json, {.one = &render}, shape,
      unreadable ? unreadable : [&ctx](const std::string& m) { ErrorLine(ctx, m); });
}

void PrintApiResponse(Context& ctx, client::ApiResponse&& resp, bool json,
                      const ListRenderer& render, const Unreadable& unreadable, DataShape shape) {
  PrintEnvelope(
      ctx, std::move(resp), json, {.list = &render}, shape,
      unreadable ? unreadable : [&ctx](const std::string& m) { ErrorLine(ctx, m); });
}

void PrintApiResponse(Context& ctx, const client::ApiResponse& resp, bool json,
                      const Renderer& render, const Unreadable& unreadable, DataShape shape) {
  PrintApiResponse(ctx, client::ApiResponse(resp), json, render, unreadable, shape);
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
