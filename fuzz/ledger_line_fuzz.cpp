// One ledger line as a file on disk may hold it: a line that decodes is
// written back and must decode to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "importer/ledger_line.h"

using namespace kelbar::importer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  LedgerEntry e;
  std::string scratch;
  if (!DecodeLedgerLine(line, e, scratch)) return 0;
  std::string encoded;
  if (!EncodeLedgerLine(e, encoded)) return 0;
  if (encoded.empty() || encoded.back() != '\n') std::abort();
  encoded.pop_back();
  LedgerEntry back;
  std::string scratch2;
  if (!DecodeLedgerLine(encoded, back, scratch2)) std::abort();
  if (back.ts != e.ts || back.key != e.key || back.state != e.state || back.error != e.error) {
    std::abort();
  }
  (void)e.DataJson();
  return 0;
}
