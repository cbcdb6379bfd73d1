/*
 * Wraps gtdb handlers so that each starts from a Call whose module the store knows, and gives them
 * readers that turn missing or mistyped JSON into empty values or a 400 reply.
 */
#include "routes/gtdb.h"

namespace kelbar::sandbox::gt {

void Route(httplib::Server& server, Method method, const std::string& rest, const Store& store,
           const std::shared_ptr<State>& st, Handler h) {
  // store is held by reference and must outlive the route, while h moves into the closure.
  AddLockedRoute(server, method, std::string(kApi) + "/gtdb/" + kSeg + rest, st,
                 [&store, h = std::move(h)](State& state, const httplib::Request& req,
                                            httplib::Response& res) {
                   // Group 1 is the module, which is why Call::Seg(1) reads matches[2].
                   std::string module = req.matches[1];
                   if (!store.FindModule(module)) {
                     return SendFailure(res, 404, "专病库不存在: " + module);
                   }
                   Call c{state, store, req, res, module};
                   h(c);
                 });
}

std::optional<nlohmann::json> ObjectBody(Call& c) {
  auto body = JsonObjectBody(c.req);
  if (!body) SendFailure(c.res, 400, "请求体必须是 JSON 对象");
  return body;
}

std::string Text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

std::vector<std::string> Strings(const nlohmann::json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace kelbar::sandbox::gt
