#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/cda.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/output.h"
#include "cmd/import/cmds.h"
#include "importer/ledger.h"
#include "importer/manifest.h"
#include "importer/scan.h"
#include "importer/support.h"
#include "util/fs.h"

namespace kelbar::cmd {

namespace {

struct ScanOptions {
  std::string moduleId;
  std::string out;
  bool json = false;
};

// "3 个 (a, b, c)", "5 个 (a, b, c …)".
std::string CountAndNames(const std::vector<std::string>& names) {
  std::string out = std::to_string(names.size()) + " 个 (";
  for (size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + names[i];
  return out + (names.size() > 3 ? " …)" : ")");
}

// What the manifest leaves out, said on a terminal: a person reading it
// there may not open the manifest to find it. Scripts read the manifest.
void WarnLeftOut(Context& ctx, const importer::ImportManifest& m,
                 const std::vector<std::string>& notEntered) {
  if (!ctx.io.errTerminal) return;
  if (!m.unsupported.empty()) {
    std::vector<std::string> paths;
    for (const auto& u : m.unsupported) paths.push_back(u.path);
    WarnLine(ctx, "无法识别类型的子目录 " + CountAndNames(paths) +
                      "，未导入；可识别的目录名见 kelbar help import");
  }
  if (!notEntered.empty()) {
    WarnLine(ctx, "材料目录中的子目录 " + CountAndNames(notEntered) +
                      "，未进入；只导入材料目录中的文件，见 kelbar help import");
  }
}

void RunScan(const ScanOptions& opts, const std::string& dir, Context& ctx) {
  ctx.RequireAuth();
  auto root = importer::AbsPath(dir);
  if (!root) ErrorLine(ctx, "解析路径失败: " + root.error().message);
  const std::string out = opts.out.empty() ? "manifest.json" : opts.out;

  // Under --jq standard output holds the filter's results only.
  (ctx.jq ? ctx.io.err : ctx.io.out) << "正在遍历目录...\n";
  auto listing = importer::RootScan::Open(*root);
  if (!listing) ErrorLine(ctx, "读取目录失败: " + listing.error().message);

  importer::ImportManifest m;
  m.version = 1;
  m.createdAt = importer::NowRfc3339();
  m.host = ctx.settings().host.value;
  m.moduleId = opts.moduleId;
  m.root = *root;
  m.ledgerKey = importer::ComputeLedgerKey(m.host, m.moduleId, m.root);
  // The dictionary is a snapshot for the reviewer; without it the scan is
  // still complete, so a failed request only leaves it out.
  if (auto cats = client::GetCdaCategories(ctx.client())) m.dictionary = std::move(*cats);
  std::vector<std::string> notEntered;
  listing->Walk(m, &notEntered);

  std::string text;
  try {
    text = importer::EncodeManifest(m);
  } catch (const std::exception& e) {
    ErrorLine(ctx, std::string("生成清单失败: ") + e.what());
  }
  if (auto st = fs::WriteFileAtomic(out, text, 0644); !st) {
    ErrorLine(ctx, "写入文件失败: " + st.error().message);
  }
  if (ctx.jq) return PrintFiltered(ctx, text);
  if (ctx.output.Json()) {
    ctx.io.out << text << "\n";
    return;
  }
  SuccessMark(ctx, "扫描完成: 共 " + std::to_string(m.patients.size()) + " 位患者，已写入 " + out);
  ctx.io.out << "下一步: 检查并编辑清单后，执行 kelbar import apply " << out << "\n";
  WarnLeftOut(ctx, m, notEntered);
}

}  // namespace

void AddImportScanCmd(cli::Command& group, Context& ctx) {
  auto opts = std::make_shared<ScanOptions>();
  auto& c = group.Add("scan <dir>", "遍历本地目录，产出待导入清单（只读本地 + 拉服务端分类字典）");
  c.args = cli::ExactArgs(1);
  c.Flags().String(&opts->moduleId, "module-id", "m", "", "专病库模块ID");
  c.Flags().String(&opts->out, "out", "o", "manifest.json", "输出的 manifest 路径");
  c.Flags().Bool(&opts->json, "json", "", false, "以JSON格式输出摘要");
  c.MarkFlagRequired("module-id");
  c.run = [&ctx, opts](cli::Command&, const std::vector<std::string>& args) {
    RunScan(*opts, args[0], ctx);
  };
}

}  // namespace kelbar::cmd
