// sop get and sop save: one SOP with its Markdown body, and writing a SOP
// from a local file or inline text.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/sop.h"
#include "cmd/engine/output.h"
#include "cmd/sop/cmds.h"
#include "util/fs.h"

namespace kelbar::cmd::sop {
namespace {

// The body sent when neither --file nor --content gives one.
constexpr const char* kTemplate = "## 流程步骤\n\n## 重点指标\n\n## 阈值\n\n## 风险\n\n## 响应\n";

struct GetOptions {
  std::string output;
  bool json = false;
};

void PrintSop(Context& ctx, const client::FollowSop& s, const std::string& body) {
  const ui::Palette& c = ctx.style.colors;
  const std::string rule = c.Cyan + std::string(50, '=') + c.Reset + "\n";
  std::ostream& out = ctx.io.out;
  out << rule;
  out << "  标题:     " << c.Bold << s.Title << c.Reset << "\n";
  out << "  SOP UUID: " << s.UUID << "\n";
  out << "  窗期ID:   " << s.WindowID << "\n";
  out << "  状态:     " << s.Status << "\n";
  out << "  创建时间: " << s.CreateTime << "\n";
  out << rule << "\n";
  if (body.empty()) {
    out << c.Gray << "(暂无正文内容)" << c.Reset << "\n";
  } else {
    out << body << "\n";
  }
}

void RunGet(Context& ctx, const GetOptions& o, const std::vector<std::string>& a) {
  ctx.RequireAuth();
  Progress(ctx, "正在获取随访 SOP 详情...");
  auto detail = client::GetSopDetail(ctx.client(), a[0], a[1]);
  if (!detail) {
    ProgressDone(ctx);
    FailLine(ctx, "获取详情失败:", detail.error().message);
  }
  Progress(ctx, "正在读取 SOP 正文内容...");
  auto content = client::GetSopContent(ctx.client(), a[0], a[1]);
  ProgressDone(ctx);
  std::string body;
  if (content) {
    body = std::move(*content);
  } else {
    WarnLine(ctx, "获取正文失败: " + content.error().message);
  }
  if (ctx.output.Json()) {
    OrderedJson out = {{"content", body}, {"metadata", client::ToJson(*detail)}};
    PrintValue(ctx, out);
    return;
  }
  if (!o.output.empty()) {
    // A body that could not be fetched is not an empty body: the file
    // keeps what it held, and the run says it failed.
    if (!content) ExitRun(1);
    if (auto w = fs::WriteFileAtomic(o.output, body, 0644); !w) {
      ErrorLine(ctx, "写入文件失败: " + w.error().message);
    }
    SuccessLine(ctx, "正文 Markdown 已保存至: " + o.output);
    return;
  }
  PrintSop(ctx, *detail, body);
}

struct SaveOptions {
  std::string window, title, status, file, content;
};

// The window's name followed by "随访SOP"; "随访SOP" alone when the window
// lookup fails or finds no such window.
std::string DefaultTitle(Context& ctx, const std::string& moduleId, const std::string& window) {
  auto windows = client::GetFollowWindows(ctx.client(), moduleId);
  if (windows && *windows) {
    for (const auto& w : **windows) {
      if (w.UUID == window) return w.WindowTitle + "随访SOP";
    }
  }
  return "随访SOP";
}

void RunSave(Context& ctx, const SaveOptions& o, const std::string& moduleId) {
  ctx.RequireAuth();
  if (o.window.empty()) ErrorLine(ctx, "必须使用 -w/--window 指定随访窗期 UUID");
  std::string body = o.content;
  if (!o.file.empty()) {
    auto text = fs::ReadFileUpTo(o.file);
    if (!text) ErrorLine(ctx, "读取本地文件失败: " + text.error().message);
    body = std::move(*text);
  }
  std::string title = o.title.empty() ? DefaultTitle(ctx, moduleId, o.window) : o.title;
  std::string status = o.status.empty() ? "ENABLED" : o.status;
  if (body.empty()) body = kTemplate;
  auto uuid = WithProgress(ctx, "正在保存随访 SOP [" + title + "]...", [&] {
    return client::SaveSop(ctx.client(), moduleId, o.window, title, status, body);
  });
  if (!uuid) FailLine(ctx, "保存失败:", uuid.error().message);
  const ui::Palette& c = ctx.style.colors;
  SuccessLine(ctx, "随访 SOP 保存成功!");
  ctx.io.out << "  SOP UUID: " << c.Bold << *uuid << c.Reset << "\n"
             << "  关联窗期: " << o.window << "\n"
             << "  标题:     " << title << "\n"
             << "  状态:     " << status << "\n";
}

}  // namespace

void AddGet(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<GetOptions>();
  auto& c = g.Add("get <moduleId> <uuid>", "获取随访 SOP 详情与正文 Markdown");
  c.args = cli::ExactArgs(2);
  c.Flags().String(&o->output, "output", "o", "", "将正文内容导出到本地 Markdown 文件");
  c.Flags().Bool(&o->json, "json", "", false, "以JSON格式输出详情与内容");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) { RunGet(ctx, *o, args); };
}

void AddSave(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<SaveOptions>();
  auto& c = g.Add("save <moduleId>", "新增或按窗期更新随访 SOP");
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->window, "window", "w", "", "随访窗期 UUID (必填)");
  c.Flags().String(&o->title, "title", "", "", "SOP 标题 (省略则自动从窗期命名)");
  c.Flags().String(&o->status, "status", "s", "ENABLED", "初始状态 (ENABLED|DRAFT)");
  c.Flags().String(&o->file, "file", "f", "", "从本地 Markdown 文件读取 SOP 正文");
  c.Flags().String(&o->content, "content", "c", "", "直接传入 SOP 正文内容");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    RunSave(ctx, *o, args[0]);
  };
}

}  // namespace kelbar::cmd::sop
