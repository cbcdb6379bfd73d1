// The `import` group, split by command: scan, apply, and the four ledger
// commands. Shared here: reading a manifest and opening its ledger the same
// way in every command.
#pragma once

#include <string>
#include <string_view>

#include "cli/command.h"
#include "cmd/engine/context.h"
#include "importer/ledger.h"
#include "importer/manifest.h"

namespace kelbar::cmd {

void AddImportScanCmd(cli::Command& group, Context& ctx);
void AddImportApplyCmd(cli::Command& group, Context& ctx);
void AddImportLedgerCmds(cli::Command& group, Context& ctx);

// Reads and decodes the manifest; on failure, and for a ledgerKey that could
// not serve as a file name, prints "读取 manifest 失败: <error>" and ends the run.
importer::ImportManifest ReadManifestOrExit(Context& ctx, const std::string& path);

// The manifest's ledger (its ledgerKey, else the key computed from the
// current server address), loaded; a load error leaves it empty. With
// refusal, a ledger that exists but cannot be read ends the run instead,
// with the error line refusal + ": " + the read error.
importer::Ledger OpenManifestLedger(Context& ctx, const importer::ImportManifest& m,
                                    std::string_view refusal = {});

// The same for a command that changes the ledger (apply, compact): the
// ledger's lock is taken before it is read and held until the ledger goes,
// so that two runs never write it at once. A ledger that another run holds,
// or whose lock cannot be taken, ends the run before anything is done:
// "台账 FILE 正被另一个导入占用，" + notDone (or "台账文件无法加锁，" + notDone +
// ": " + the cause). A read error is then refused as above.
importer::Ledger OpenManifestLedgerToWrite(Context& ctx, const importer::ImportManifest& m,
                                           std::string_view notDone,
                                           std::string_view refusal = {});

}  // namespace kelbar::cmd
