/*
 * Looks variables up with getenv, giving unset and empty ones the same empty string.
 */
#include "util/env.h"

#include <cstdlib>

namespace kelbar {

std::string ProcessEnv::Get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

const Env& SystemEnv() {
  static const ProcessEnv env;
  return env;
}

}  // namespace kelbar
