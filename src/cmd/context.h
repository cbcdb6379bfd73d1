// What a handler works with: the injected streams, the environment, the
// process-wide configuration and the lazily built API client.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "client/client.h"
#include "cmd/clock.h"
#include "config/config.h"
#include "util/env.h"

namespace kelbar::cmd {

struct IO {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  int inFd = 0;             // descriptor behind `in`, for echo control
  bool inTerminal = false;  // whether standard input is a terminal
  Clock* clock = nullptr;   // polling commands' clock; none: the system clock
};

class Context {
 public:
  Context(IO& io, const Env& env) : io(io), env(env) {}

  IO& io;
  const Env& env;

  // currentConfig: set by the pre-run.
  config::Config& config() { return *config_; }
  bool hasConfig() const { return config_.has_value(); }
  void SetConfig(config::Config c) {
    config_ = std::move(c);
    client_.reset();
  }

  // apiClient: built from currentConfig on first use.
  client::Client& client();

  // The login guard: returns when currentConfig holds a token or an API key,
  // else prints the not-logged-in error line and ends the run with status 1.
  void RequireAuth();

 private:
  std::optional<config::Config> config_;
  std::unique_ptr<client::Client> client_;
};

}  // namespace kelbar::cmd
