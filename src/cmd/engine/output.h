// The line kinds, progress notes, the reply printer, JSON input files, output
// files and the --yes guard: every command prints through these, so all
// commands print alike.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "client/client.h"
#include "cmd/engine/context.h"
#include "cmd/engine/list_data.h"
#include "util/result.h"

namespace kelbar::cmd {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Ends the run with the given status; only Execute turns it into the process
// exit status.
[[noreturn]] void ExitRun(int code);

// Red "错误:" + " " + text + "\n" on stderr, then exit status 1.
[[noreturn]] void ErrorLine(Context& ctx, std::string_view text);
// Red prefix (e.g. "查询失败:") + " " + text + "\n" on stderr, exit status 1.
[[noreturn]] void FailLine(Context& ctx, std::string_view prefix, std::string_view text);
// Yellow "警告:" line on stderr; the command goes on.
void WarnLine(Context& ctx, std::string_view text);
// Yellow "提示:" line on stderr; the caller returns (exit status 0).
void HintLine(Context& ctx, std::string_view text);
// After a failure, on a terminal only: one hint line saying what to do
// next about what the run's last request ran into (no answer, an expired
// session, a route the server does not know); nothing otherwise.
void NextStepHint(Context& ctx);
// The error line, then on a terminal the hint line, then exit status 1.
[[noreturn]] void ErrorLineWithHint(Context& ctx, std::string_view text, std::string_view hint);

// Green "✓ text" (the whole text green) on stdout.
void SuccessLine(Context& ctx, std::string_view text);
// Green "✓" prefix, a blank, then plain text, on stdout.
void SuccessMark(Context& ctx, std::string_view text);
// Cyan title line on stdout; blankAfter adds one empty line ("%s\n\n").
void SectionTitle(Context& ctx, std::string_view text, bool blankAfter = true);
// Yellow text line on stdout.
void EmptyNote(Context& ctx, std::string_view text);

// Progress note "text\r" on stderr, and its erase "\r" ESC "[K".
void Progress(Context& ctx, std::string_view text);
void ProgressDone(Context& ctx);

// Runs f between a progress note and its erase.
template <class F>
auto WithProgress(Context& ctx, std::string_view text, F&& f) -> decltype(f()) {
  Progress(ctx, text);
  auto r = f();
  ProgressDone(ctx);
  return r;
}

using Renderer = std::function<void(const Json& data)>;
// Ends the run with the command's failure line for a reply it cannot read.
using Unreadable = std::function<void(const std::string& message)>;

// Thrown by a renderer whose data is not the kind it decodes into.
struct UnreadableData : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// data is a list (or null, no list); otherwise throws UnreadableData.
void RequireList(const Json& data);
void RequireList(const ListData& data);

// What a command reads its reply's data as. A command that reads its data
// as a list of objects or as an object does so in every output mode: data
// of another kind (a login page answered with 200, a number where a list
// belongs) is a failure also under --json, never printed as if it were the
// answer. Any: the data is printed, or read only by a renderer.
enum class DataShape { Any, ObjectList, Object };

// All JSON output goes through PrintApiResponse and PrintValue. Data printed
// as indented JSON is written straight from its text, never decoded.
//
// The data rules, the same for every form: a reply without data (no data
// member, or a body that is JSON null) is data null. Data that is not JSON
// prints as it is in JSON mode and as null otherwise; given to a renderer,
// or to a command of another shape than Any, it goes to unreadable.
//
// Form (value, error, JSON flag): an error prints the error line and exits 1;
// otherwise data is printed as indented JSON. Never uses a renderer.
void PrintApiResponse(Context& ctx, const client::Reply& reply, bool json);
// Form (value, JSON flag, renderer): JSON mode prints indented JSON;
// otherwise the decoded data goes to the renderer, or is printed as indented
// JSON when there is none. A data the renderer cannot read (not JSON, or
// UnreadableData) or not of the shape goes to unreadable (default: the
// error line), which ends the run.
void PrintApiResponse(Context& ctx, const client::ApiResponse& resp, bool json,
                      const Renderer& render, const Unreadable& unreadable = nullptr,
                      DataShape shape = DataShape::Any);
// The same for a reply given up: its data text is released once decoded.
void PrintApiResponse(Context& ctx, client::ApiResponse&& resp, bool json, const Renderer& render,
                      const Unreadable& unreadable = nullptr, DataShape shape = DataShape::Any);
// The same with a renderer of long lists: a list reaches it as its text,
// walked element by element (see ListData); any other data decoded.
using ListRenderer = std::function<void(const ListData& data)>;
void PrintApiResponse(Context& ctx, client::ApiResponse&& resp, bool json,
                      const ListRenderer& render, const Unreadable& unreadable = nullptr,
                      DataShape shape = DataShape::Any);
// A value that is not an envelope: indented JSON and a line feed.
void PrintValue(Context& ctx, const Json& value);
void PrintValue(Context& ctx, const OrderedJson& value);

// Fails with "读取文件 <path> 失败: <error>" / "解析 JSON 失败: <error>".
Result<Json> ReadJsonFile(const std::string& path);

// Empty path: content and a line feed on stdout. Otherwise parents 0755,
// file 0644 replaced atomically, then the green "✓ 输出已保存到: %s".
// Failures: error lines "创建目录失败: <error>" / "写入文件失败: <error>".
void WriteOutput(Context& ctx, std::string_view content, const std::string& path);

// The --yes guard: without yes prints the hint "该操作会<what>，确认执行请加 --yes"
// and returns false (the handler then returns, exit status 0).
bool ConfirmedOrHint(Context& ctx, bool yes, std::string_view what);

}  // namespace kelbar::cmd
