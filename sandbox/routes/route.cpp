/*
 * Maps each method to the httplib registration call for that verb, so a pattern answers nothing
 * but the verb given; the handler is moved in, not copied.
 */
#include "routes/route.h"

namespace kelbar::sandbox {

void AddRoute(httplib::Server& server, Method method, const std::string& pattern,
              httplib::Server::Handler handler) {
  switch (method) {
    case Method::Get:
      server.Get(pattern, std::move(handler));
      return;
    case Method::Post:
      server.Post(pattern, std::move(handler));
      return;
    case Method::Put:
      server.Put(pattern, std::move(handler));
      return;
    case Method::Delete:
      server.Delete(pattern, std::move(handler));
      return;
  }
}

}  // namespace kelbar::sandbox
