// Examinations and laboratory tests: dictionaries, reports, latest values,
// comparison matrix and the spreadsheet export.
#include <algorithm>
#include <set>

#include "formats/views.h"
#include "formats/xlsx.h"
#include "routes/enrolment.h"
#include "server/reply.h"
#include "server/services.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

const std::string kExam = std::string(kApi) + "/examination";

using Handler =
    std::function<void(Services&, const httplib::Request&, httplib::Response&, const Patient&)>;

// Registers a GET whose two last segments are the module and the patient index. h runs only when
// PatientInModule finds the patient; otherwise that helper has already replied. The closure keeps
// its own copy of h but refers to s, which must outlive the server's routes.
void AddPatientRoute(httplib::Server& server, Services& s, const std::string& path, Handler h) {
  server.Get(kExam + path + "/" + kSeg + "/" + kSeg,
             [&s, h](const httplib::Request& req, httplib::Response& res) {
               if (auto p = PatientInModule(s.store, req.matches[1], req.matches[2], res))
                 h(s, req, res, *p);
             });
}

// Item rows keyed by code, in the order they first appear.
struct Matrix {
  // Ascending and free of duplicates, because Compare fills it from a set.
  std::vector<std::string> dates;
  // These point into the exams of the patient given to Compare, so the matrix must not outlive
  // that patient.
  std::vector<const ItemValue*> items;
  std::map<std::string, std::map<std::string, std::string>> values;  // code → date → value
};

// Pivots the exams into one row per item code and one column per date. With GLU 5.1 on 2024-01-02,
// then GLU 6.0 and ALT 30 on 2024-02-01, dates holds both days, items holds GLU then ALT, and ALT
// has no entry for the first day.
Matrix Compare(const Patient& p) {
  Matrix m;
  std::set<std::string> dates, seen;
  for (const auto& e : p.exams) {
    for (const auto& v : e.items) {
      // Done per item, so an exam without items adds no empty column.
      dates.insert(e.date);
      // second is true only for a code not met before. The title, unit and reference range of a
      // row therefore come from the first exam that has the code.
      if (seen.insert(v.code).second) m.items.push_back(&v);
      // Two exams of one date that share a code also share this cell, and the later one in p.exams
      // wins.
      m.values[v.code][e.date] = v.value;
    }
  }
  m.dates.assign(dates.begin(), dates.end());
  return m;
}

// The set merges exams of the same day, and walking it backwards puts the greatest date string
// first. That is the newest day as long as dates are written so that text order is time order, as
// in 2024-03-01.
void Days(Services&, const httplib::Request&, httplib::Response& res, const Patient& p) {
  std::set<std::string> days;
  for (const auto& e : p.exams) days.insert(e.date);
  SendData(res, Json(std::vector<std::string>(days.rbegin(), days.rend())));
}

void List(Services&, const httplib::Request&, httplib::Response& res, const Patient& p) {
  Json list = Json::array();
  // Walks the date-ordered exams backwards, so the newest report comes first.
  for (auto it = p.exams.rbegin(); it != p.exams.rend(); ++it) list.push_back(ExamJson(*it, false));
  SendData(res, list);
}

// Gives one record per item code with its most recent result. A given examineType drops other
// exams before the latest is chosen, so the result is the latest within that type.
void Last(Services&, const httplib::Request& req, httplib::Response& res, const Patient& p) {
  std::string type = Param(req, "examineType");
  std::map<std::string, Json> latest;  // exams are in date order: later ones overwrite
  // Keeps the codes in order of first appearance, which the map alone would lose by sorting them.
  std::vector<std::string> order;
  for (const auto& e : p.exams) {
    if (!type.empty() && e.typeCode != type) continue;
    for (const auto& v : e.items) {
      // Must come before the assignment below: that creates the key, and after it no code would
      // look new.
      if (!latest.contains(v.code)) order.push_back(v.code);
      // The whole record is replaced, not just the result, so the date and exam id always belong
      // to the value shown.
      latest[v.code] = {{"itemCode", v.code},
                        {"itemTitle", v.title},
                        {"result", v.value},
                        {"unit", v.unit},
                        {"referenceRange", v.referenceRange},
                        {"abnormalFlag", v.flag},
                        {"examineDate", e.date},
                        {"examineId", e.id},
                        {"examineTypeCode", e.typeCode}};
    }
  }
  Json list = Json::array();
  for (const auto& code : order) list.push_back(latest[code]);
  SendData(res, list);
}

void CompareRoute(Services&, const httplib::Request&, httplib::Response& res, const Patient& p) {
  Matrix m = Compare(p);
  Json items = Json::array();
  for (const ItemValue* v : m.items) {
    // values holds just the dates that have a result; a client finds the gaps by going through
    // dates.
    items.push_back({{"itemCode", v->code},
                     {"itemTitle", v->title},
                     {"unit", v->unit},
                     {"referenceRange", v->referenceRange},
                     {"values", m.values[v->code]}});
  }
  SendData(res, {{"patientIndex", p.index}, {"dates", m.dates}, {"items", std::move(items)}});
}

void Export(Services&, const httplib::Request&, httplib::Response& res, const Patient& p) {
  Matrix m = Compare(p);
  std::vector<XlsxRow> rows;
  XlsxRow head = {{"项目代码"}, {"项目名称"}, {"单位"}, {"参考范围"}};
  // Date columns follow the four fixed ones, and the item rows below walk m.dates in the same
  // order to stay aligned.
  for (const auto& d : m.dates) head.push_back({d});
  rows.push_back(std::move(head));
  for (const ItemValue* v : m.items) {
    XlsxRow row = {{v->code}, {v->title}, {v->unit}, {v->referenceRange}};
    for (const auto& d : m.dates) {
      auto it = m.values[v->code].find(d);
      // A date without a result still yields an empty cell; skipping it would shift later values
      // under the wrong date.
      std::string value = it == m.values[v->code].end() ? "" : it->second;
      // A test of characters, not a parse: 5.6 and -1.2 set the flag, while <0.5, words and empty
      // cells leave it false.
      bool numeric = !value.empty() && value.find_first_not_of("0123456789.-") == std::string::npos;
      row.push_back({value, numeric});
    }
    rows.push_back(std::move(row));
  }
  res.set_header("Content-Disposition", Fmt("attachment; filename=\"examine_{}.xlsx\"", p.index));
  res.set_content(WriteXlsx("检验指标", rows),
                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

void Dictionaries(httplib::Server& server, Services& s) {
  server.Get(kExam + "/list/examine_types",
             [&s](const httplib::Request& req, httplib::Response& res) {
               std::string main = Param(req, "mainType");
               Json list = Json::array();
               for (const auto& t : s.store.catalog().examTypes) {
                 // Without mainType every exam type is listed.
                 if (!main.empty() && t.mainType != main) continue;
                 list.push_back({{"examineTypeCode", t.code},
                                 {"examineTypeName", t.name},
                                 {"mainType", t.mainType},
                                 {"categoryCode", t.categoryCode},
                                 {"itemCount", t.items.size()}});
               }
               SendData(res, list);
             });
  server.Get(kExam + "/get/pub/examine/items",
             [&s](const httplib::Request& req, httplib::Response& res) {
               std::string code = Param(req, "examineTypeCode");
               if (code.empty()) return SendFailure(res, 400, "缺少参数 examineTypeCode");
               Json list = Json::array();
               for (const auto& t : s.store.catalog().examTypes) {
                 // A code that no type has ends in an empty list, not in a failure; only a missing
                 // parameter is refused.
                 if (t.code != code) continue;
                 for (const auto& d : t.items) {
                   list.push_back({{"itemCode", d.code},
                                   {"itemTitle", d.title},
                                   {"unit", d.unit},
                                   {"referenceRange", d.referenceRange},
                                   {"examineTypeCode", t.code}});
                 }
               }
               SendData(res, list);
             });
}

}  // namespace

void RegisterExamRoutes(httplib::Server& server, Services& s) {
  Dictionaries(server, s);
  AddPatientRoute(server, s, "/examine_days", Days);
  AddPatientRoute(server, s, "/patient", List);
  AddPatientRoute(server, s, "/last_examines", Last);
  AddPatientRoute(server, s, "/compare_examine", CompareRoute);
  AddPatientRoute(server, s, "/patient/export/excel", Export);
  // The second segment here is an exam id, not a patient index, so AddPatientRoute does not fit
  // and the module is checked by hand.
  server.Get(kExam + "/examination/" + kSeg + "/" + kSeg,
             [&s](const httplib::Request& req, httplib::Response& res) {
               const Patient* owner = nullptr;
               const Examination* e = s.store.FindExam(req.matches[2], &owner);
               // owner is read only when an exam was found, since it is still null otherwise.
               auto p = e ? s.store.FindPatient(owner->index) : std::nullopt;
               // An exam whose patient is outside the module gets the same 404 as an unknown id.
               if (!p || !p->modules.contains(req.matches[1])) {
                 return SendFailure(res, 404, "检验报告不存在: " + std::string(req.matches[2]));
               }
               Json j = ExamJson(*e, true);
               j["patientIndex"] = owner->index;
               j["patientsName"] = owner->name;
               SendData(res, j);
             });
}

}  // namespace kelbar::sandbox
