// What a handler works with: the injected streams, the environment, the
// terminal style, the run's configuration and the lazily built API client.
// Everything a run depends on lives here, so runs can share a process.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "client/client.h"
#include "cmd/clock.h"
#include "config/config.h"
#include "ui/ui.h"
#include "util/env.h"

namespace kelbar::cmd {

struct IO {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  int inFd = 0;              // descriptor behind `in`, for echo control
  bool inTerminal = false;   // whether standard input is a terminal
  Clock* clock = nullptr;    // polling commands' clock; none: the system clock
  bool errTerminal = false;  // whether standard error is a terminal (progress lines)
};

class Context {
 public:
  Context(IO& io, const Env& env, ui::Style style) : io(io), env(env), style(std::move(style)) {}
  // The style follows env (NO_COLOR, TERM, the locale).
  Context(IO& io, const Env& env) : Context(io, env, ui::StyleFromEnv(env)) {}

  IO& io;
  const Env& env;
  // Colours (empty when off) and the width mode for everything this run prints.
  const ui::Style style;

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
  std::shared_ptr<client::TransferMeter> meter_;  // the progress line, on a terminal
};

}  // namespace kelbar::cmd
