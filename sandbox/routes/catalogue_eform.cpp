// Electronic forms: the stage catalogue, the forms of a stage, their field
// definitions, a patient's saved form data, and saving a form. A saved form
// of a single-record form replaces the patient's earlier one in that stage.
#include <memory>

#include "routes/enrolment.h"
#include "routes/route.h"
#include "server/reply.h"
#include "server/services.h"
#include "state/catalogue_data.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace catalogue_eform {
namespace {

using catalogue::FormDef;
using catalogue::SavedForm;
using catalogue::State;
using Req = httplib::Request;
using Res = httplib::Response;

std::string Api(const std::string& rest) { return std::string(kApi) + rest; }

bool KnownStage(const std::string& stage) {
  for (const auto& f : catalogue::Forms()) {
    if (f.stage == stage) return true;
  }
  return false;
}

// The patient's forms in a stage: generated ones, then saved ones; a saved
// single-record form hides the earlier record of that form.
std::vector<SavedForm> FormsOf(State& st, const Patient& p, const std::string& moduleId,
                               const std::string& stage) {
  std::vector<SavedForm> all = catalogue::GeneratedForms(p, moduleId);
  for (const auto& saved : st.saved) {
    if (saved.moduleId == moduleId && saved.patientIndex == p.index) all.push_back(saved);
  }
  std::vector<SavedForm> out;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].stage != stage) continue;
    const FormDef* def = catalogue::FindForm(all[i].formId);
    bool replaced = false;
    for (size_t j = i + 1; def && def->type == 1 && j < all.size(); ++j) {
      replaced = replaced || (all[j].formId == all[i].formId && all[j].stage == stage);
    }
    if (!replaced) out.push_back(all[i]);
  }
  return out;
}

void Save(Services& s, State& st, const Req& req, Res& res) {
  std::string moduleId = req.matches[1], index = req.matches[2], stage = req.matches[3];
  auto p = PatientInModule(s.store, moduleId, index, res);
  if (!p) return;
  auto body = JsonObjectBody(req);
  if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
  std::string formId;
  if (auto it = body->find("formId"); it != body->end() && !it->is_null()) {
    formId = it->is_string() ? it->get<std::string>() : it->dump();
  }
  const FormDef* def = catalogue::FindForm(formId);
  if (!def) return SendFailure(res, 404, "表单不存在: " + formId);
  if (def->stage != stage) {
    return SendFailure(res, 400, Fmt("表单 {} 不属于阶段 {}", formId, stage));
  }
  // The values: the form's "data" object when there is one, else the rest.
  Json data = Json::object();
  if (auto it = body->find("data"); it != body->end() && it->is_object()) {
    data = Json(*it);
  } else {
    for (const auto& [k, v] : body->items()) {
      if (k != "formId" && k != "opsTage" && k != "formCode") data[k] = Json(v);
    }
  }
  SavedForm saved{Fmt("FD-{:06}", st.nextId++),
                  moduleId,
                  p->index,
                  stage,
                  def->id,
                  def->code,
                  catalogue::Now(),
                  std::move(data)};
  st.saved.push_back(saved);
  SendData(res, {{"id", saved.id},
                 {"formId", saved.formId},
                 {"opsTage", saved.stage},
                 {"createTime", saved.createTime}});
}

}  // namespace
}  // namespace catalogue_eform

void RegisterEformRoutes(httplib::Server& server, Services& s,
                         const std::shared_ptr<catalogue::State>& state) {
  using namespace catalogue_eform;
  server.Get(Api("/eform/stage/" + kSeg), [&s](const Req& req, Res& res) {
    if (!s.store.FindModule(req.matches[1])) {
      return SendFailure(res, 404, "专病库不存在: " + std::string(req.matches[1]));
    }
    SendData(res, catalogue::StagesJson());
  });
  server.Get(Api("/eform/stage/form/" + kSeg + "/" + kSeg), [&s](const Req& req, Res& res) {
    std::string moduleId = req.matches[1], stage = req.matches[2];
    if (!s.store.FindModule(moduleId)) return SendFailure(res, 404, "专病库不存在: " + moduleId);
    if (!KnownStage(stage)) return SendFailure(res, 404, "阶段不存在: " + stage);
    Json list = Json::array();
    for (const auto& f : catalogue::Forms()) {
      if (f.stage == stage) list.push_back(catalogue::FormJson(f));
    }
    SendData(res, list);
  });
  server.Get(Api("/eform/newform"), [](const Req& req, Res& res) {
    std::string id = Param(req, "formId");
    const FormDef* def = catalogue::FindForm(id);
    if (!def) return SendFailure(res, 404, "表单不存在: " + id);
    SendData(res, catalogue::FieldsJson(*def));
  });
  AddLockedRoute(server, Method::Get,
                 Api("/eform/patient/formdata/" + kSeg + "/" + kSeg + "/" + kSeg), state,
                 [&s](State& state, const Req& req, Res& res) {
                   auto p = PatientInModule(s.store, req.matches[1], req.matches[2], res);
                   if (!p) return;
                   std::string formId = Param(req, "formId"), formCode = Param(req, "formCode");
                   Json list = Json::array();
                   for (const auto& f : FormsOf(state, *p, req.matches[1], req.matches[3])) {
                     if (!formId.empty() && f.formId != formId) continue;
                     if (!formCode.empty() && f.formCode != formCode) continue;
                     list.push_back(catalogue::SavedFormJson(f));
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Post, Api("/eform/patient/save/" + kSeg + "/" + kSeg + "/" + kSeg),
                 state, [&s](State& st, const Req& req, Res& res) { Save(s, st, req, res); });
}

}  // namespace kelbar::sandbox
