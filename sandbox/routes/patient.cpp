// Patient 360 views (JSON or Markdown), patient search and registration.
#include <functional>

#include "formats/views.h"
#include "routes/enrolment.h"
#include "server/reply.h"
#include "server/services.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

// Serves patient views as JSON or Markdown, a paged patient search, registration and single
// documents. For a view, ResolveView checks the path once and passes the outcome on in this
// struct, so the view functions registered through AddView start from a patient already looked up
// and only read their own query parameters. Search and registration take a JSON body instead and
// go to the store directly. Failures are answered where they are found, and the handler then
// stops.
struct ViewArgs {
  bool markdown;
  // Points to a module obtained from the store and is not owned here.
  const Module* module;
  // Held by value, so the pointers that the Select functions return stay usable while the view
  // builds its reply.
  Patient patient;
};

// Checks format, module and patient of a view path (format/module/patient).
std::optional<ViewArgs> ResolveView(Services& s, const httplib::Request& req,
                                    httplib::Response& res) {
  std::string format = req.matches[1], moduleId = req.matches[2], index = req.matches[3];
  if (format != "json" && format != "markdown") {
    SendHttpError(res, 400, "不支持的输出格式: " + format + " (可选 json|markdown)");
    return std::nullopt;
  }
  // The lookup gets res, and no reply is added here when it fails.
  auto p = PatientInModule(s.store, moduleId, index, res);
  if (!p) return std::nullopt;
  // View360 dereferences the module pointer without a test, so it relies on PatientInModule having
  // refused an unknown module. The patient is moved because p is not used again.
  return ViewArgs{format == "markdown", s.store.FindModule(moduleId), std::move(*p)};
}

// The values fill ViewFilter by position, so their order must match its declaration.
ViewFilter FilterOf(const httplib::Request& req) {
  return {Param(req, "categoryCode"), Param(req, "documentTypeCode"), Param(req, "examTypeCode"),
          Param(req, "modality"),     Param(req, "startTime"),        Param(req, "endTime")};
}

using View = std::function<void(Services&, const httplib::Request&, httplib::Response&, ViewArgs&)>;

void AddView(httplib::Server& server, Services& s, const std::string& name, View view) {
  server.Get(std::string(kApi) + "/patient360/" + name + "/" + kSeg + "/" + kSeg + "/" + kSeg,
             [&s, view](const httplib::Request& req, httplib::Response& res) {
               if (auto args = ResolveView(s, req, res)) view(s, req, res, *args);
             });
}

void View360(Services&, const httplib::Request& req, httplib::Response& res, ViewArgs& a) {
  // Only the exact text "true" turns details on; "1" or "True" counts as off.
  bool details = Param(req, "includeDetails") == "true";
  if (a.markdown) return SendData(res, View360Markdown(a.patient, *a.module, details));
  SendData(res, View360Json(a.patient, *a.module, details));
}

void EForms(Services&, const httplib::Request& req, httplib::Response& res, ViewArgs& a) {
  std::string business = Param(req, "businessCode");
  if (a.markdown) return SendData(res, EFormsMarkdown(a.patient, business));
  SendData(res, EFormsJson(a.patient, business));
}

void Exams(Services&, const httplib::Request& req, httplib::Response& res, ViewArgs& a) {
  // The selected pointers are read while the patient in a is alive and must not be kept beyond
  // this call.
  auto exams = SelectExams(a.patient, FilterOf(req));
  if (a.markdown) return SendData(res, ExamsMarkdown(a.patient, exams));
  Json list = Json::array();
  for (const Examination* e : exams) list.push_back(ExamJson(*e, true));
  SendData(res, list);
}

void Studies(Services&, const httplib::Request& req, httplib::Response& res, ViewArgs& a) {
  auto studies = SelectStudies(a.patient, FilterOf(req));
  if (a.markdown) return SendData(res, StudiesMarkdown(a.patient, studies));
  Json list = Json::array();
  for (const Study* st : studies) list.push_back(StudyJson(a.patient, *st));
  SendData(res, list);
}

void SeriesView(Services& s, const httplib::Request& req, httplib::Response& res, ViewArgs& a) {
  // The study comes from the query and not from the path, so ResolveView cannot check it. A
  // missing parameter is answered with 400, an unknown study with 404.
  std::string uid = Param(req, "studyInstanceUid");
  if (uid.empty()) return SendHttpError(res, 400, "缺少参数 studyInstanceUid");
  const Study* st = s.store.FindStudy(a.patient, uid);
  if (!st) return SendFailure(res, 404, "检查不存在: " + uid);
  bool urls = Param(req, "includeDownloadUrl") == "true";
  std::string base = BaseUrl(req, s.listenUrl);
  if (a.markdown) return SendData(res, SeriesMarkdown(*st, base, urls));
  Json list = Json::array();
  for (const auto& se : st->series) list.push_back(SeriesJson(se, *st, base, urls));
  SendData(res, list);
}

void Documents(Services&, const httplib::Request& req, httplib::Response& res, ViewArgs& a) {
  auto docs = SelectDocuments(a.patient, FilterOf(req));
  bool ocr = Param(req, "includeOcr") == "true";
  if (a.markdown) return SendData(res, DocumentsMarkdown(a.patient, docs, ocr));
  Json list = Json::array();
  // The third argument is false here and true in the route for a single document; that is the
  // difference between the two calls apart from the OCR choice.
  for (const CdaDocument* d : docs) list.push_back(DocumentJson(a.patient, *d, false, ocr));
  SendData(res, list);
}

void Search(Services& s, const httplib::Request& req, httplib::Response& res) {
  std::string moduleId = req.matches[1];
  if (!s.store.FindModule(moduleId)) return SendFailure(res, 404, "专病库不存在: " + moduleId);
  auto body = JsonObjectBody(req);
  if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
  // A missing member and one that is not a string both read as empty, so a numeric patientsID is
  // ignored and raises no error.
  auto text = [&](const char* k) {
    return body->contains(k) && (*body)[k].is_string() ? (*body)[k].get<std::string>() : "";
  };
  auto found = s.store.Search(moduleId, text("patientsName"), text("patientsID"));
  // atoi gives 0 for empty or non-numeric text, which max lifts to page 1.
  int current = std::max(1, std::atoi(Param(req, "current").c_str()));
  int size = std::clamp(std::atoi(Param(req, "size").c_str()), 1, 100);
  // Must follow the clamp, which turns a missing size into 1. So "0" gives 1, "500" gives 100 and
  // no size gives 20.
  if (Param(req, "size").empty()) size = 20;
  Json records = Json::array();
  // Pages count from 1: page 3 of size 20 covers indexes 40 to 59. A page past the end gives no
  // records, while total still counts the matches on all pages.
  for (size_t i = static_cast<size_t>(current - 1) * size;
       i < found.size() && records.size() < static_cast<size_t>(size); ++i) {
    records.push_back(PatientRecord(found[i], moduleId));
  }
  SendData(res, {{"records", std::move(records)},
                 {"total", found.size()},
                 {"current", current},
                 {"size", size}});
}

void AddRecord(Services& s, const httplib::Request& req, httplib::Response& res) {
  std::string moduleId = req.matches[1];
  const Module* m = s.store.FindModule(moduleId);
  if (!m) return SendFailure(res, 404, "专病库不存在: " + moduleId);
  auto body = JsonObjectBody(req);
  if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
  auto text = [&](const char* k) {
    return body->contains(k) && (*body)[k].is_string() ? (*body)[k].get<std::string>() : "";
  };
  std::string name = text("patientsName");
  // The name is the one body member that is required; the other two are passed on even when empty.
  if (name.empty()) return SendFailure(res, 400, "患者姓名不能为空");
  auto out =
      s.store.AddDiseaseRecord(moduleId, name, text("patientsID"), text("patientsCertificate"));
  if (!out) return SendFailure(res, 500, "建档失败: " + out.error().message);
  // Refers into out, which lives until the reply is built. The reply keeps a new patient and a new
  // enrolment apart, as the store reports them in two flags.
  const Patient& p = out->patient;
  SendData(res, {{"patientIndex", p.index},
                 {"patientsName", p.name},
                 {"patientsID", p.recordNo},
                 {"patientsCertificate", p.certificate},
                 {"moduleId", m->id},
                 {"moduleName", m->title},
                 {"newPatient", out->created},
                 {"newRecord", out->enrolled},
                 {"createTime", p.createdAt}});
}

}  // namespace

void RegisterPatientRoutes(httplib::Server& server, Services& s) {
  AddView(server, s, "view360", View360);
  AddView(server, s, "eforms", EForms);
  AddView(server, s, "examinations", Exams);
  AddView(server, s, "pacs/studies", Studies);
  AddView(server, s, "pacs/series", SeriesView);
  AddView(server, s, "cda/documents", Documents);

  server.Get(std::string(kApi) + "/patient360/cda/document/json/" + kSeg,
             [&s](const httplib::Request& req, httplib::Response& res) {
               // FindDocument fills in the owner, which is dereferenced only after the document is
               // known to exist. The path carries no module or patient, so this route bypasses
               // ResolveView.
               const Patient* owner = nullptr;
               const CdaDocument* d = s.store.FindDocument(req.matches[1], &owner);
               if (!d) return SendFailure(res, 404, "文档不存在: " + std::string(req.matches[1]));
               Json j = DocumentJson(*owner, *d, true, true);
               j["patientsName"] = owner->name;
               SendData(res, j);
             });
  server.Post(std::string(kApi) + "/search/query/patient/" + kSeg,
              [&s](const httplib::Request& req, httplib::Response& res) { Search(s, req, res); });
  server.Post(
      std::string(kApi) + "/solution/add/disease/record/" + kSeg,
      [&s](const httplib::Request& req, httplib::Response& res) { AddRecord(s, req, res); });
}

}  // namespace kelbar::sandbox
