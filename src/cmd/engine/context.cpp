#include "cmd/engine/context.h"

#include <ostream>

#include "client/trace.h"
#include "cmd/engine/output.h"
#include "cmd/engine/progress.h"
#include "cmd/engine/root.h"
#include "cmd/engine/text_sink.h"

namespace kelbar::cmd {

client::Client& Context::client() {
  if (!client_) {
    client_ = std::make_unique<client::Client>(settings().Effective(), env,
                                               std::string("kelbar/") + Version);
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
  if (outBuf_) return;
  io.out.flush();
  outBuf_ = io.out.rdbuf(io.err.rdbuf());
}

void Context::RequireAuth() {
  if (hasSettings() && settings().HasCredentials()) return;
  ErrorLine(*this, "未登录，请先执行 kelbar user login 或 kelbar user login-password");
}

}  // namespace kelbar::cmd
