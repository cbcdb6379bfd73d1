// Modules, AI tasks with their XML documents, electronic forms, the
// BigQuery field tree and query engine, and research queues. The download
// centre (DICOM instances and slides) is served with the imaging routes.
#include <memory>

#include "formats/xlsx.h"
#include "server/reply.h"
#include "server/services.h"
#include "state/catalogue_data.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace catalogue_routes {
namespace {

using namespace catalogue;
using Req = httplib::Request;
using Res = httplib::Response;

std::string Api(const std::string& rest) { return std::string(kApi) + rest; }

// The patients of a task: its module's patients in turn.
std::optional<Patient> TaskPatient(Services& s, const AiTask& t) {
  auto patients = s.store.Search(t.moduleId, "", "");
  if (patients.empty()) return std::nullopt;
  size_t n = 0;
  for (const auto& other : s.store.catalog().tasks) {
    if (other.id == t.id) break;
    if (other.moduleId == t.moduleId) ++n;
  }
  return patients[n % patients.size()];
}

Json TaskJson(Services& s, const AiTask& t) {
  auto p = TaskPatient(s, t);
  int total = p ? static_cast<int>(p->documents.size()) : 0;
  int done = t.status == "COMPLETED" ? total : (t.status == "RUNNING" ? total / 2 : 0);
  return {{"id", t.id},
          {"title", t.name},
          {"patientIndex", p ? p->index : ""},
          {"status", t.status},
          {"completeDocuments", done},
          {"totalDocuments", total},
          {"createTime", t.createTime}};
}

std::string TaskXml(Services& s, const AiTask& t) {
  auto p = TaskPatient(s, t);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += Fmt("<aiTask id=\"{}\" module=\"{}\" status=\"{}\">\n", XmlEscape(t.id),
             XmlEscape(t.moduleId), XmlEscape(t.status));
  xml += "  <title>" + XmlEscape(t.name) + "</title>\n";
  if (p) {
    xml += Fmt("  <patient index=\"{}\" name=\"{}\">\n", XmlEscape(p->index), XmlEscape(p->name));
    for (const auto& d : p->documents) {
      xml += Fmt("    <document id=\"{}\" type=\"{}\" date=\"{}\">{}</document>\n", XmlEscape(d.id),
                 XmlEscape(d.typeName), XmlEscape(d.date), XmlEscape(d.title));
    }
    xml += "  </patient>\n";
  }
  return xml + "</aiTask>\n";
}

void RegisterModules(httplib::Server& server, Services& s) {
  server.Get(Api("/pub/module/query"), [&s](const Req& req, Res& res) {
    std::string title = Param(req, "moduleTitle");
    int current = std::max(1, IntParam(req, "current", 1));
    int size = std::clamp(IntParam(req, "size", 10), 1, 100);
    Json kept = Json::array();
    for (const auto& m : s.store.catalog().modules) {
      if (m.title.find(title) != std::string::npos) kept.push_back(ModuleJson(m));
    }
    Json records = Json::array();
    for (size_t i = static_cast<size_t>(current - 1) * size;
         i < kept.size() && records.size() < static_cast<size_t>(size); ++i) {
      records.push_back(kept[i]);
    }
    SendData(res,
             {{"records", records}, {"total", kept.size()}, {"current", current}, {"size", size}});
  });
  server.Get(Api("/study/mymodulelist"), [&s](const Req&, Res& res) {
    Json list = Json::array();
    for (const auto& m : s.store.catalog().modules) list.push_back(ModuleJson(m));
    SendData(res, list);
  });
  server.Get(Api("/project/pybridge/tasks/" + kSeg), [&s](const Req& req, Res& res) {
    std::string moduleId = req.matches[1];
    if (!s.store.FindModule(moduleId)) return SendFailure(res, 404, "专病库不存在: " + moduleId);
    Json list = Json::array();
    for (const auto& t : s.store.catalog().tasks) {
      if (t.moduleId == moduleId) list.push_back(TaskJson(s, t));
    }
    SendData(res, list);
  });
  server.Get(Api("/project/pybridge/download/" + kSeg + "/" + kSeg),
             [&s](const Req& req, Res& res) {
               auto t = s.store.FindTask(req.matches[1], req.matches[2]);
               if (!t) return SendHttpError(res, 404, "任务不存在: " + std::string(req.matches[2]));
               res.set_content(TaskXml(s, *t), "application/xml; charset=utf-8");
             });
}

}  // namespace
}  // namespace catalogue_routes

void RegisterEformRoutes(httplib::Server& server, Services& s,
                         const std::shared_ptr<catalogue::State>& state);
void RegisterQueryRoutes(httplib::Server& server, Services& s,
                         const std::shared_ptr<catalogue::State>& state);

void RegisterCatalogueRoutes(httplib::Server& server, Services& s) {
  auto state = std::make_shared<catalogue::State>();
  state->queues = catalogue::InitialQueues(s.store);
  catalogue_routes::RegisterModules(server, s);
  RegisterEformRoutes(server, s, state);
  RegisterQueryRoutes(server, s, state);
}

}  // namespace kelbar::sandbox
