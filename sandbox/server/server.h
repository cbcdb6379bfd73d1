// The HTTP side of the sandbox: authentication, latency, logging, error
// replies, and the routes of every domain.
#pragma once

#include <memory>
#include <string>

#include "server/auth.h"
#include "server/http.h"
#include "server/options.h"
#include "server/services.h"
#include "state/store.h"

namespace kelbar::sandbox {

class Server {
 public:
  Server(const Options& options, Store& store, Auth& auth);

  // Binds the listen address; returns the port actually bound.
  Result<int> Bind();
  // Serves until Stop; returns false when the listener failed.
  bool Run();
  void Stop() { http_.stop(); }
  const std::string& Url() const { return services_.listenUrl; }

 private:
  void Install();

  const Options& options_;
  httplib::Server http_;
  Services services_;
};

}  // namespace kelbar::sandbox
