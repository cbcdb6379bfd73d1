#include "cmd/engine/context.h"

#include <ostream>

#include "client/envelope.h"
#include "client/trace.h"
#include "cmd/engine/output.h"
#include "cmd/engine/progress.h"
#include "cmd/engine/root.h"
#include "cmd/engine/text_sink.h"
#include "util/utf8.h"

namespace kelbar::cmd {

const std::string& Context::profile() const {
  static const std::string none;
  return hasSettings() ? settings().profile : none;
}

std::string Context::ProfileNote() const {
  if (profile().empty()) return {};
  return " (profile " + profile() + ", " + client::RedactUrl(settings().host.value) + ")";
}

std::string Context::WithProfileNote(std::string_view text) const {
  std::string out(text);
  const std::string note = ProfileNote();
  if (note.empty()) return out;
  // "会话已过期，请重新登录" becomes "会话已过期 (profile …)，请重新登录".
  const std::string_view expired = client::kSessionExpired;
  const std::string_view head = "会话已过期";
  for (size_t at = out.find(expired); at != std::string::npos;
       at = out.find(expired, at + expired.size() + note.size())) {
    out.insert(at + head.size(), note);
  }
  return out;
}

const std::string& Context::CredentialKey() {
  if (credentialKey_) return *credentialKey_;
  const std::string command = hasSettings() ? settings().stored.credentialCommand : "";
  if (command.empty()) return credentialKey_.emplace();
  // On a terminal a progress note may stand on the line the command's own
  // lines go to: it is taken off first.
  bool cleared = !io.errTerminal;
  auto key = config::RunCredentialCommand(command, credentialLimit, [&](std::string_view text) {
    if (!cleared) ProgressDone(*this);
    cleared = true;
    io.err << utf8::TerminalSafe(text) << std::flush;
  });
  if (!key) ErrorLine(*this, key.error().message);
  return credentialKey_.emplace(std::move(*key));
}

client::Client& Context::client() {
  if (!client_) {
    // The trace names a named profile before its first exchange.
    if (debug && !profile().empty()) {
      if (!trace_) trace_ = std::make_shared<client::Trace>(io.err, io.errTerminal);
      trace_->Write(
          {"* profile: " + profile() + " (" + client::RedactUrl(settings().host.value) + ")"});
    }
    config::Config effective = settings().Effective();
    if (!skipCredentialCommand) {
      if (const std::string& key = CredentialKey(); !key.empty()) effective.apiKey = key;
    }
    client_ = std::make_unique<client::Client>(effective, env, std::string("kelbar/") + Version);
    if (io.errTerminal) {
      if (!meter_) meter_ = std::make_shared<ProgressLine>(io.err, true);
      client_->meter = meter_.get();
    }
    if (debug) {
      // Under the text sink a progress note leaves the line before any
      // other text, the trace's lines too; the trace's own erase would be
      // foreign text there.
      const bool clearLine = io.errTerminal && TextSink::Of(io.err) == nullptr;
      if (!trace_) trace_ = std::make_shared<client::Trace>(io.err, clearLine);
      client_->SetTrace(trace_.get());
    }
    if (onClient) onClient(*client_);
  }
  return *client_;
}

Context::~Context() {
  if (outBuf_) io.out.rdbuf(outBuf_);
}

void Context::LinesToErr() {
  // A second call would save the error stream's buffer as the original, and the destructor could
  // then no longer restore standard output.
  if (outBuf_) return;
  io.out.flush();
  outBuf_ = io.out.rdbuf(io.err.rdbuf());
}

void Context::RequireAuth() {
  if (hasSettings() && settings().HasCredentials()) return;
  ErrorLine(*this, "未登录" + ProfileNote() +
                       "，请先执行 kelbar user login 或 kelbar user login-password");
}

}  // namespace kelbar::cmd
