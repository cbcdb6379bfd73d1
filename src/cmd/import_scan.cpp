/*
 * Walks a local directory and writes what it finds as a JSON manifest, the input of the later
 * apply step. AddImportScanCmd registers the command and shares one ScanOptions between flag
 * parsing and the run callback, which passes it to RunScan. RunScan fills the manifest in steps
 * and encodes it once; that one text goes to the file and, under --jq or --json, to the output as
 * well. The file is written before any result is printed, so a failed write never follows a
 * success message.
 */
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/cda.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/output.h"
#include "cmd/import_cmds.h"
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

void RunScan(const ScanOptions& opts, const std::string& dir, Context& ctx) {
  ctx.RequireAuth();
  auto root = importer::AbsPath(dir);
  if (!root) ErrorLine(ctx, "解析路径失败: " + root.error().message);
  // An explicit --out "" overrides the flag's default, so the same name is supplied again here.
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
  // Derived from the three fields set just above, so host, moduleId and root must be filled in
  // first.
  m.ledgerKey = importer::ComputeLedgerKey(m.host, m.moduleId, m.root);
  // The dictionary is a snapshot for the reviewer; without it the scan is
  // still complete, so a failed request only leaves it out.
  if (auto cats = client::GetCdaCategories(ctx.client())) m.dictionary = std::move(*cats);
  listing->Walk(m);

  std::string text;
  try {
    text = importer::EncodeManifest(m);
  } catch (const std::exception& e) {
    ErrorLine(ctx, std::string("生成清单失败: ") + e.what());
  }
  if (auto st = fs::WriteFileAtomic(out, text, 0644); !st) {
    ErrorLine(ctx, "写入文件失败: " + st.error().message);
  }
  // Tested before --json, so the filter wins when both are given.
  if (ctx.jq) return PrintFiltered(ctx, text);
  if (opts.json) {
    ctx.io.out << text << "\n";
    return;
  }
  SuccessMark(ctx, "扫描完成: 共 " + std::to_string(m.patients.size()) + " 位患者，已写入 " + out);
  ctx.io.out << "下一步: 检查并编辑清单后，执行 kelbar import apply " << out << "\n";
}

}  // namespace

void AddImportScanCmd(cli::Command& group, Context& ctx) {
  // The callback runs after this function has returned; its copy of the shared pointer keeps the
  // parsed options alive until then. ctx is held by reference and must outlive the command.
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
