// A manifest file as a user (or another tool) may have edited it: a
// manifest that decodes is written back and must decode again to the same
// text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "importer/manifest.h"
#include "json/json_text.h"

using namespace kelbar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto j = jsonfmt::Parse(text);
  if (!j) return 0;
  auto m = importer::DecodeManifest(*j);
  if (!m) return 0;
  const std::string encoded = importer::EncodeManifest(*m);
  auto j2 = jsonfmt::Parse(encoded);
  if (!j2) std::abort();
  auto m2 = importer::DecodeManifest(*j2);
  if (!m2 || importer::EncodeManifest(*m2) != encoded) std::abort();
  return 0;
}
