/*
 * Turns a manifest path into a checked manifest and an open ledger for the import commands, and
 * registers the group's subcommands. Both ways to open a ledger share the same key and loading
 * steps; the writing one takes the lock in between. A failure that is not tolerated goes through
 * ErrorLine, which ends the run, so callers get a value and no error to test.
 */
#include "cmd/engine/output.h"
#include "cmd/engine/registry.h"
#include "cmd/engine/root.h"
#include "cmd/import/cmds.h"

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

namespace {

importer::Ledger ManifestLedger(Context& ctx, const importer::ImportManifest& m) {
  return importer::NewLedger(importer::ManifestLedgerKey(m, ctx.settings().host.value), ctx.env,
                             ctx.profile());
}

void LoadLedger(Context& ctx, importer::Ledger& ledger, std::string_view refusal) {
  // Unreadable reads as empty, unless the caller refuses it; compaction
  // refuses to run on it in any case.
  if (auto loaded = ledger.Load(); !loaded && !refusal.empty()) {
    ErrorLine(ctx, std::string(refusal) + ": " + loaded.error().message);
  }
}

}  // namespace

importer::Ledger OpenManifestLedger(Context& ctx, const importer::ImportManifest& m,
                                    std::string_view refusal) {
  auto ledger = ManifestLedger(ctx, m);
  LoadLedger(ctx, ledger, refusal);
  return ledger;
}

importer::Ledger OpenManifestLedgerToWrite(Context& ctx, const importer::ImportManifest& m,
                                           std::string_view notDone, std::string_view refusal) {
  auto ledger = ManifestLedger(ctx, m);
  if (auto locked = ledger.Lock(); !locked) {
    // Busy tells a ledger held by another run from a lock that failed otherwise; only the second
    // message carries the cause.
    if (ledger.Busy()) {
      ErrorLine(ctx, "台账 " + ledger.file() + " 正被另一个导入占用，" + std::string(notDone));
    }
    ErrorLine(ctx, "台账文件无法加锁，" + std::string(notDone) + ": " + locked.error().message);
  }
  // Read only once the lock is held: entries read earlier could lack what another run was still
  // writing, and its patients would be created again.
  LoadLedger(ctx, ledger, refusal);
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
  // Built on first use and kept until the program ends, so the returned reference stays valid.
  static const Table table{.use = "import",
                           .shortDesc = "本地目录批量导入（一级目录=患者，其下按子目录名分流）",
                           .extra = AddImportCommands};
  return table;
}

}  // namespace row

}  // namespace kelbar::cmd
