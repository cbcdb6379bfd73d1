// What a handler works with: the injected streams, the environment, the
// terminal style, the run's configuration and the lazily built API client.
// Everything a run depends on lives here, so runs can share a process.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/client.h"
#include "config/credential.h"
#include "config/settings.h"
#include "config/store.h"
#include "json/jq_filter.h"
#include "ui/ui.h"
#include "util/clock.h"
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
  bool outTerminal = false;  // whether standard output is a terminal
};

// How a run prints what it answers: human tables and lines, JSON (--json),
// JSON through the --jq filter, or a command's one table as CSV or TSV.
// Decided once, after the command line is parsed.
enum class OutputFormat { Human, Json, Jq, Csv, Tsv };

struct OutputMode {
  OutputFormat format = OutputFormat::Human;
  bool bom = false;  // --bom: a byte-order mark before CSV or TSV text

  bool Json() const { return format == OutputFormat::Json || format == OutputFormat::Jq; }
  // CSV or TSV: a table as delimited text.
  bool Delimited() const { return format == OutputFormat::Csv || format == OutputFormat::Tsv; }
};

class Context {
 public:
  Context(IO& io, const Env& env, ui::Style style) : io(io), env(env), style(std::move(style)) {}
  // The style follows env (NO_COLOR, TERM, the locale).
  Context(IO& io, const Env& env) : Context(io, env, ui::StyleFromEnv(env)) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  IO& io;
  const Env& env;
  // Colours (empty when off) and the width mode for everything this run
  // prints; from the environment, then colours off for CSV and TSV.
  ui::Style style;
  // Set by the pre-run from the global options and the command's --json.
  OutputMode output;

  // This run's effective settings (the file, then the global options, then
  // the environment), set once by the pre-run and never written back.
  const config::Settings& settings() const { return *settings_; }
  bool hasSettings() const { return settings_.has_value(); }
  // The store the settings were read from; the commands that change the
  // file (config set/reset, user login/logout) change it through this.
  const config::Store& store() const { return *store_; }
  void SetSettings(config::Store store, config::Settings settings) {
    store_.emplace(std::move(store));
    settings_ = std::move(settings);
    client_.reset();
  }

  // The configuration directory the run's profiles live in (set by the
  // pre-run; empty before).
  const std::string& configDir() const { return configDir_; }
  void SetConfigDir(std::string dir) { configDir_ = std::move(dir); }
  // This run's profile name; empty: the default profile.
  const std::string& profile() const;
  // " (profile NAME, HOST)" when the run uses a named profile, else empty:
  // what lines about the login guard and an expired session add.
  std::string ProfileNote() const;
  // Text with the expired-session message named by ProfileNote.
  std::string WithProfileNote(std::string_view text) const;

  // The run's one client: built from the settings on first use. With a
  // credential command in the profile, the command runs first (once per
  // run) and its key is the client's; its failure ends the run.
  client::Client& client();

  // What the client's last failed request ran into; None when no client
  // was built.
  client::FailureKind LastFailure() const {
    return client_ ? client_->lastFailure() : client::FailureKind::None;
  }
  // The profile's credential command's key: empty when the profile has no
  // command; run once, then kept for the run (never stored). Failure is
  // the command's error line and status 1.
  const std::string& CredentialKey();
  // Set before the client is built: the credential command does not run
  // (a logout, which must work when the command fails, sends the token only).
  bool skipCredentialCommand = false;
  // How long the credential command may run before it is killed.
  std::chrono::milliseconds credentialLimit = config::kCredentialLimit;

  // The login guard: returns when the settings hold a token or a stored API
  // key, else prints the not-logged-in error line and ends the run with
  // status 1.
  void RequireAuth();

  // A login command: a refused key or password is not an expired session,
  // so no hint to log in follows its failure.
  bool logsIn = false;

  // --jq: every JSON value the run prints goes through this filter.
  std::shared_ptr<jq::Filter> jq;
  // --debug or KELBAR_DEBUG: an HTTP trace of every request on stderr.
  bool debug = false;
  // Called once the client is built: how a test gives it smaller reply
  // limits or a clock of its own. None in a real run.
  std::function<void(client::Client&)> onClient;

  // Once a download's bytes went to standard output (-o -), whatever the
  // command prints there next (the saved line) goes to standard error, so
  // the bytes stay alone. Undone when the run ends.
  void LinesToErr();

 private:
  std::optional<config::Store> store_;
  std::optional<config::Settings> settings_;
  std::string configDir_;
  std::optional<std::string> credentialKey_;
  std::unique_ptr<client::Client> client_;
  std::shared_ptr<client::TransferMeter> meter_;  // the progress line, on a terminal
  std::shared_ptr<client::Trace> trace_;          // the --debug trace
  std::streambuf* outBuf_ = nullptr;              // io.out's own buffer, while LinesToErr holds
};

}  // namespace kelbar::cmd
