// The configuration file as anything may have left it: settings that decode
// are written back and must decode to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config.h"

using namespace kelbar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = config::DecodeConfig(text);
  if (!c) return 0;
  const std::string encoded = config::EncodeConfig(*c);
  auto back = config::DecodeConfig(encoded);
  if (!back || config::EncodeConfig(*back) != encoded) std::abort();
  return 0;
}
