// A configuration that points a client at a test server with both kinds of
// credentials, so a test can see where each one goes.
#pragma once

#include <string>

#include "config/config.h"

namespace kelbar::testing {

inline config::Config Credentialed(const std::string& host) {
  config::Config c;
  c.host = host;
  c.token = "tok";
  c.apiKey = "key";
  return c;
}

}  // namespace kelbar::testing
