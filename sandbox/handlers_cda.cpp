// The clinical-document category dictionary and the AI tasks of a module.
#include "reply.h"
#include "services.h"

namespace kelbar::sandbox {

// The handlers keep a reference to s, so the services must live as long as the server can call
// them. Each one looks up its data in the store at request time.
void RegisterCdaRoutes(httplib::Server& server, Services& s) {
  server.Get(std::string(kApi) + "/cda/list/cda_category", [&s](const httplib::Request&,
                                                                httplib::Response& res) {
    Json list = Json::array();
    for (const auto& c : s.store.catalog().cdaCategories) {
      list.push_back(
          {{"categoryCode", c.code}, {"categoryName", c.name}, {"typeCount", c.types.size()}});
    }
    SendData(res, list);
  });
  server.Get(std::string(kApi) + "/cda/list/cda_types/([^/]+)", [&s](const httplib::Request& req,
                                                                     httplib::Response& res) {
    // An unknown category code is not an error: nothing matches and the reply is an empty list.
    Json list = Json::array();
    for (const auto& c : s.store.catalog().cdaCategories) {
      // The pattern captures one path segment, which is compared with the whole code, so a prefix
      // does not match.
      if (c.code != req.matches[1]) continue;
      for (const auto& [code, name] : c.types) {
        list.push_back({{"documentCode", code}, {"documentName", name}, {"categoryCode", c.code}});
      }
    }
    SendData(res, list);
  });
  server.Get(std::string(kApi) + "/aiTask/get/([^/]+)/([^/]+)",
             [&s](const httplib::Request& req, httplib::Response& res) {
               // The lookup takes the module id as well as the task id, in path order; the failure
               // message names only the task.
               auto t = s.store.FindTask(req.matches[1], req.matches[2]);
               if (!t) return SendFailure(res, 404, "任务不存在: " + std::string(req.matches[2]));
               SendData(res, {{"taskId", t->id},
                              {"moduleId", t->moduleId},
                              {"taskName", t->name},
                              {"status", t->status},
                              {"committed", t->committed},
                              {"createTime", t->createTime}});
             });
  server.Post(std::string(kApi) + "/aiTask/commit/result/([^/]+)/([^/]+)",
              [&s](const httplib::Request& req, httplib::Response& res) {
                // Every refusal by the store becomes a 400 carrying the store's own message;
                // success answers with null data.
                if (auto st = s.store.CommitTask(req.matches[1], req.matches[2]); !st) {
                  return SendFailure(res, 400, st.error().message);
                }
                SendData(res, nullptr);
              });
}

}  // namespace kelbar::sandbox
