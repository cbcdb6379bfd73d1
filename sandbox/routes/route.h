// Route registration. Every route answers exactly the method it is
// registered with. A route over a piece of state runs its handler with that
// state's mutex held for the whole call, so a handler never sees another
// request's change half made; the route keeps the state alive.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "server/http.h"

namespace kelbar::sandbox {

enum class Method { Get, Post, Put, Delete };

void AddRoute(httplib::Server& server, Method method, const std::string& pattern,
              httplib::Server::Handler handler);

// fn(State&, const httplib::Request&, httplib::Response&) runs with
// state->mutex locked.
template <class State, class Fn>
void AddLockedRoute(httplib::Server& server, Method method, const std::string& pattern,
                    std::shared_ptr<State> state, Fn fn) {
  AddRoute(server, method, pattern,
           [state = std::move(state), fn = std::move(fn)](const httplib::Request& req,
                                                          httplib::Response& res) {
             std::lock_guard lock(state->mutex);
             fn(*state, req, res);
           });
}

}  // namespace kelbar::sandbox
