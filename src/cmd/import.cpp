#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "cmd/import_cmds.h"

namespace kelbar::cmd {

importer::ImportManifest ReadManifestOrExit(Context& ctx, const std::string& path) {
  auto json = ReadJsonFile(path);
  if (!json) ErrorLine(ctx, "读取 manifest 失败: " + json.error().message);
  auto m = importer::DecodeManifest(*json);
  if (!m) ErrorLine(ctx, "读取 manifest 失败: 解析 JSON 失败: " + m.error().message);
  // The key is a file-name stem in the ledger directory; a hand-edited one
  // must not lead anywhere else.
  if (auto ok = importer::CheckLedgerKey(m->ledgerKey); !ok) {
    ErrorLine(ctx, "读取 manifest 失败: " + ok.error().message);
  }
  return std::move(*m);
}

importer::Ledger OpenManifestLedger(Context& ctx, const importer::ImportManifest& m,
                                    std::string_view refusal) {
  auto ledger = importer::NewLedger(importer::ManifestLedgerKey(m, ctx.config().host), ctx.env);
  // Unreadable reads as empty, unless the caller refuses it; compaction
  // refuses to run on it in any case.
  if (auto loaded = ledger.Load(); !loaded && !refusal.empty()) {
    ErrorLine(ctx, std::string(refusal) + ": " + loaded.error().message);
  }
  return ledger;
}

namespace {

void AddImportCommands(cli::Command& g, Context& ctx) {
  AddImportScanCmd(g, ctx);
  AddImportApplyCmd(g, ctx);
  AddImportLedgerCmds(g, ctx);
}

}  // namespace

namespace row {

const Table& ImportTable() {
  static const Table table{.use = "import",
                           .shortDesc = "本地目录批量导入（一级目录=患者，其下按子目录名分流）",
                           .extra = AddImportCommands};
  return table;
}

}  // namespace row

}  // namespace kelbar::cmd
