// Path and clock helpers as the ledger, the scan and the manifest writer use
// them: the shared ones from util, under the names the importer gives them.
#pragma once

#include <string>

#include "util/fs.h"
#include "util/rfc3339.h"

namespace kelbar::importer {

// Lexical clean and absolute form of a root directory (util/fs.h).
using fs::AbsPath;
using fs::CleanPath;

// The stamp of a ledger record and of a manifest: current local time,
// RFC 3339 to the second with the numeric offset from UTC, "Z" when the
// offset is zero: 2026-03-05T14:07:09+08:00.
inline std::string NowRfc3339() { return LocalRfc3339Now(); }

}  // namespace kelbar::importer
