// Starts the built kelbar-sandbox on a free loopback port for one test and
// stops it again (SIGTERM, then SIGKILL) when the object goes away.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelbar::testing {

class RunningSandbox {
 public:
  // extraArgs follow "--listen 127.0.0.1:0 --quiet". Throws when the sandbox
  // does not print its startup line within ten seconds.
  explicit RunningSandbox(const std::vector<std::string>& extraArgs = {});
  ~RunningSandbox();
  RunningSandbox(const RunningSandbox&) = delete;
  RunningSandbox& operator=(const RunningSandbox&) = delete;

  const std::string& Url() const { return url_; }  // "http://127.0.0.1:PORT"
  const std::string& StartupLine() const { return line_; }
  // Stops the sandbox and waits for it; returns its exit status.
  int Stop();

 private:
  pid_t pid_ = -1;
  std::string url_, line_;
};

}  // namespace kelbar::testing
