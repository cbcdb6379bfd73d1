// Route registration for the gtdb paths: every handler runs under the state's
// lock with the module checked, and sees its path segments after the module.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "routes/route.h"
#include "state/gtdb_state.h"

namespace kelbar::sandbox::gt {

struct Call {
  State& st;
  const Store& store;
  const httplib::Request& req;
  httplib::Response& res;
  std::string module;
  // The n-th segment matched after the module (1-based).
  std::string Seg(size_t n) const { return req.matches[n + 1]; }
};

using Handler = std::function<void(Call&)>;

// rest: the pattern after /api/v1/webconsole/gtdb/<module>, with kSeg for
// each segment. An unknown module is a 404 failure reply.
void Route(httplib::Server& server, Method method, const std::string& rest, const Store& store,
           const std::shared_ptr<State>& st, Handler h);

// The request's JSON body when it is an object; otherwise a failure reply
// was sent and nullopt returned.
std::optional<nlohmann::json> ObjectBody(Call& c);

// The string member, or "" when absent or not a string.
std::string Text(const nlohmann::json& body, const char* key);
// The strings of a JSON list (other elements and non-lists give nothing).
std::vector<std::string> Strings(const nlohmann::json& v);

// The module's asset catalogue and the overview (annotation_assets.cpp).
void AddAssetRoutes(httplib::Server& server, const Store& store, const std::shared_ptr<State>& st);
// The annotation work: jobs, labels, review (annotation_jobs.cpp).
void RegisterJobRoutes(httplib::Server& server, const Store& store,
                       const std::shared_ptr<State>& st);

}  // namespace kelbar::sandbox::gt
