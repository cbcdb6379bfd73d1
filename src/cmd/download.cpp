// The download group: documents of the download centre, by their path.
#include <memory>
#include <string>
#include <vector>

#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/stdout_download.h"

namespace kelbar::cmd::downloads {
namespace {

struct OutputOptions {
  std::string output;
};

// The part of a download-centre path after its last "/".
std::string LastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void RunDownloadDoc(Context& ctx, const OutputOptions& o, const std::string& filePath) {
  ctx.RequireAuth();
  std::string dest = o.output;
  if (dest.empty()) {
    // A path ending in "/", "." or ".." names no file to write here.
    std::string name = LastElement(filePath);
    if (name.empty() || name == "." || name == "..") {
      ErrorLine(ctx, "无法从文件路径得到文件名，请用 -o/--output 指定输出文件: " + filePath);
    }
    dest = "./" + name;
  }
  auto got = WithProgress(ctx, "正在下载文档...", [&] { return DownloadTo(ctx, filePath, dest); });
  if (!got) FailLine(ctx, "下载失败:", got.error().message);
  SavedLine(ctx, "文档已保存到: ", dest);
}

void AddDownloadDoc(cli::Command& g, Context& ctx) {
  auto o = std::make_shared<OutputOptions>();
  auto& c = g.Add("doc <filePath>", "从 downloadcenter 下载原始文档");
  c.args = cli::ExactArgs(1);
  c.Flags().String(&o->output, "output", "o", "", "输出文件路径");
  c.run = [&ctx, o](cli::Command&, const std::vector<std::string>& a) {
    RunDownloadDoc(ctx, *o, a[0]);
  };
}

}  // namespace
}  // namespace kelbar::cmd::downloads

namespace kelbar::cmd::row {

const Table& DownloadTable() {
  static const Table table{
      .use = "download", .shortDesc = "下载中心相关命令", .extra = downloads::AddDownloadDoc};
  return table;
}

}  // namespace kelbar::cmd::row
