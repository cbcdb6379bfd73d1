// Adverse and clinical events, scales and follow-up records. The media
// lists and the follow-up SOPs have files of their own (media.cpp,
// sop.cpp) and share the state of state/records_state.h.
#include <algorithm>

#include "formats/xlsx.h"
#include "routes/enrolment.h"
#include "routes/route.h"
#include "state/generate.h"
#include "state/records_state.h"
#include "strfmt.h"

namespace kelbar::sandbox {

namespace records {
namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Registers the routes for adverse events, rating scales and follow-ups, and starts the media and
// SOP routes on the same state. What clients save lives in one RecordsState: events per module,
// scale answers per patient and scale, follow-ups per module and patient. Handlers check module,
// patient or scale before they store anything, so later reads can go by key alone. Death and
// relapse entries are the exception, as they are computed anew on each request.
std::string Api(const std::string& rest) { return std::string(kApi) + rest; }

void EventRoutes(httplib::Server& server, Services& s, const std::shared_ptr<RecordsState>& st) {
  server.Get(Api("/death/event/names"), [](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (size_t i = 0; i < kEventNames.size(); ++i) {
      // The code comes from the position, so the first name is AE01, and reordering kEventNames
      // would change the codes of existing names.
      list.push_back({{"code", Fmt("AE{:02}", i + 1)}, {"name", kEventNames[i]}});
    }
    SendData(res, list);
  });
  server.Get(Api("/death/event/types"), [](const httplib::Request&, httplib::Response& res) {
    SendData(res, Json::array({{{"code", "DEATH"}, {"name", "死亡"}},
                               {{"code", "RELAPSE"}, {"name", "复发"}},
                               {{"code", "METASTASIS"}, {"name", "远处转移"}},
                               {{"code", "READMISSION"}, {"name", "非计划再入院"}}}));
  });
  AddLockedRoute(server, Method::Get, Api("/events/badEvent/patient/" + kSeg + "/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   if (!PatientInModule(s.store, req.matches[1], req.matches[2], res)) return;
                   Json list = Json::array();
                   for (const auto& e : st.events[req.matches[1]]) {
                     // The path segment is turned into a string so that it can be compared with a
                     // JSON value.
                     if (e["patientIndex"] == std::string(req.matches[2])) list.push_back(e);
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Get, Api("/events/badEvent/module/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   // The check comes first so that an unknown module gives 404, whereas a known
                   // one without events gives an empty list.
                   if (!s.store.FindModule(req.matches[1])) {
                     return SendFailure(res, 404, "专病库不存在: " + std::string(req.matches[1]));
                   }
                   SendData(res, Json(st.events[req.matches[1]]));
                 });
  AddLockedRoute(
      server, Method::Get, Api("/events/badEvent/count/" + kSeg), st,
      [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
        if (!s.store.FindModule(req.matches[1])) {
          return SendFailure(res, 404, "专病库不存在: " + std::string(req.matches[1]));
        }
        const auto& list = st.events[req.matches[1]];
        Json byGrade = Json::object();
        for (const auto& e : list) {
          std::string g = Fmt("G{}", e["ctcaeGrade"].get<int>());
          // The default of 0 starts a grade on its first event. Grades 2, 2 and 3 give {"G2": 2,
          // "G3": 1}, and a grade without events is left out.
          byGrade[g] = byGrade.value(g, 0) + 1;
        }
        SendData(res, {{"moduleId", req.matches[1]}, {"total", list.size()}, {"byGrade", byGrade}});
      });
  AddLockedRoute(server, Method::Post, Api("/events/badEvent/save/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   auto body = JsonObjectBody(req);
                   if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
                   // The patient index is in the body and not in the path, so the body has to be
                   // parsed before the patient can be checked.
                   std::string index = body->value("patientIndex", "");
                   if (!PatientInModule(s.store, req.matches[1], index, res)) return;
                   std::string name = body->value("eventName", "");
                   if (name.empty()) return SendFailure(res, 400, "事件名称 (eventName) 不能为空");
                   Json e = Json(*body);
                   // Written after the copy of the body, so an id or module sent by the client is
                   // overwritten. The other members are stored as they came.
                   e["uuid"] = st.NextId("AE");
                   e["moduleId"] = req.matches[1];
                   st.events[req.matches[1]].push_back(e);
                   // Returning the stored event gives the client the uuid that the delete route
                   // asks for.
                   SendData(res, e);
                 });
  AddLockedRoute(server, Method::Delete, Api("/events/badEvent/delete/" + kSeg + "/" + kSeg), st,
                 [](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   // A reference is needed, since erasing from a copy would leave the stored event
                   // in place. The search stays within one module, so the id of an event in
                   // another module is not found.
                   auto& list = st.events[req.matches[1]];
                   auto it = std::find_if(list.begin(), list.end(), [&](const Json& e) {
                     return e["uuid"] == std::string(req.matches[2]);
                   });
                   if (it == list.end()) {
                     return SendFailure(res, 404, "不良事件不存在: " + std::string(req.matches[2]));
                   }
                   // Reached only with a found iterator; erasing end() would be undefined.
                   list.erase(it);
                   SendData(res, nullptr);
                 });
  server.Get(Api("/death/query/patient/" + kSeg + "/" + kSeg),
             [&s](const httplib::Request& req, httplib::Response& res) {
               auto p = PatientInModule(s.store, req.matches[1], req.matches[2], res);
               if (!p) return;
               Json list = Json::array();
               // Seeding from the patient index and the configured seed gives a patient the same
               // outcome on repeated requests without storing it.
               Rng rng(Hash(p->index, s.options.seed));
               // The second draw happens only when the first fails, so a patient has at most one
               // entry. The draws share one generator, and adding or reordering them would change
               // the results of existing patients.
               if (rng.Below(6) == 0) {
                 list.push_back({{"patientIndex", p->index},
                                 {"eventType", "DEATH"},
                                 {"eventName", "死亡"},
                                 {"eventDate", gen::Day(rng.Between(900, 1100))},
                                 {"cause", "原发病进展"}});
               } else if (rng.Below(3) == 0) {
                 list.push_back({{"patientIndex", p->index},
                                 {"eventType", "RELAPSE"},
                                 {"eventName", "复发"},
                                 {"eventDate", gen::Day(rng.Between(800, 1000))}});
               }
               SendData(res, list);
             });
}

void ScaleRoutes(httplib::Server& server, Services& s, const std::shared_ptr<RecordsState>& st) {
  server.Get(Api("/scale/categories"), [](const httplib::Request&, httplib::Response& res) {
    SendData(res, ScaleCategories());
  });
  server.Get(Api("/scale/list"), [](const httplib::Request& req, httplib::Response& res) {
    std::string category = Param(req, "categoryId"), type = Param(req, "scaleType");
    Json list = Json::array();
    // Copied on purpose, because the questions are erased below and the shared definitions must
    // keep them for the single-scale route.
    for (Json sc : Scales()) {
      // The numeric category is compared as text, so "2" matches category 2 and "02" does not. An
      // empty filter lets all scales through.
      if (!category.empty() && std::to_string(sc["categoryId"].get<int>()) != category) continue;
      if (!type.empty() && sc["scaleType"] != type) continue;
      sc.erase("questions");
      list.push_back(sc);
    }
    SendData(res, list);
  });
  server.Get(Api("/scale/data/" + kSeg), [](const httplib::Request& req, httplib::Response& res) {
    const Json* sc = FindScale(req.matches[1]);
    if (!sc) return SendFailure(res, 404, "量表不存在: " + std::string(req.matches[1]));
    SendData(res, *sc);
  });
  AddLockedRoute(server, Method::Get, Api("/scale/data"), st,
                 [](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   // find does not create an entry on a miss. Unanswered scales give a successful
                   // reply with null data. The key must have the same form as in the save route.
                   auto it =
                       st.answers.find(Param(req, "patientIndex") + "/" + Param(req, "scaleId"));
                   SendData(res, it == st.answers.end() ? Json(nullptr) : it->second);
                 });
  AddLockedRoute(
      server, Method::Post, Api("/scale/data/save"), st,
      [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
        auto body = JsonObjectBody(req);
        if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
        std::string index = body->value("patientIndex", ""), scale = body->value("scaleId", "");
        if (!FindScale(scale)) return SendFailure(res, 404, "量表不存在: " + scale);
        // The route has no module, so only the patient's existence is checked, and the answers are
        // not separated by module.
        if (!s.store.FindPatient(index)) return SendFailure(res, 404, "患者不存在: " + index);
        Json saved = Json(*body);
        // Set after the body is copied, so it replaces a client's saveTime. With the counter at
        // 605 the arguments are 1605 and 5; the counter then moves on, so the next save gets other
        // arguments.
        saved["saveTime"] = RecordTime(1000 + st.next, st.next % 600);
        ++st.next;
        // One answer is kept per patient and scale; a later save replaces the former one.
        st.answers[index + "/" + scale] = saved;
        SendData(res,
                 {{"patientIndex", index}, {"scaleId", scale}, {"saveTime", saved["saveTime"]}});
      });
}

void FollowRoutes(httplib::Server& server, Services& s, const std::shared_ptr<RecordsState>& st) {
  AddLockedRoute(server, Method::Post, Api("/follow/patient/follows/" + kSeg + "/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   if (!PatientInModule(s.store, req.matches[1], req.matches[2], res)) return;
                   SendData(res, Json(st.follows[Key(req.matches[1], req.matches[2])]));
                 });
  AddLockedRoute(server, Method::Post, Api("/follow/add/solution/" + kSeg + "/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   if (!PatientInModule(s.store, req.matches[1], req.matches[2], res)) return;
                   auto body = JsonObjectBody(req);
                   if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
                   std::string title = body->value("title", ""),
                               date = body->value("followDate", "");
                   // An empty title or date is treated like a missing one. The status is fixed to
                   // pending, whatever the body says.
                   Json rec = FollowRecord(st.NextId("FU"), title.empty() ? "随访" : title,
                                           date.empty() ? gen::Day(1100) : date,
                                           body->value("followType", ""), "待随访");
                   st.follows[Key(req.matches[1], req.matches[2])].push_back(rec);
                   SendData(res, rec);
                 });
  AddLockedRoute(server, Method::Post, Api("/follow/save/solution/" + kSeg + "/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   if (!PatientInModule(s.store, req.matches[1], req.matches[2], res)) return;
                   auto body = JsonObjectBody(req);
                   if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
                   // A reference, so that the changes made through the iterator below reach the
                   // stored record.
                   auto& list = st.follows[Key(req.matches[1], req.matches[2])];
                   std::string id = body->value("followId", "");
                   auto it = std::find_if(list.begin(), list.end(),
                                          [&](const Json& r) { return r["followId"] == id; });
                   if (it == list.end()) {
                     // An unknown or missing followId creates a record under a fresh id; the id
                     // the client sent is not kept.
                     list.push_back(FollowRecord(st.NextId("FU"), body->value("title", "随访"),
                                                 body->value("followDate", gen::Day(1100)),
                                                 body->value("followType", ""), "已随访"));
                     // push_back may invalidate the earlier iterator, so it is set again to the
                     // new last element.
                     it = list.end() - 1;
                   }
                   for (const auto& [k, v] : body->items()) {
                     // Members of the body overwrite or extend the record, and those not sent keep
                     // their value. followId is skipped so that the record's id cannot change.
                     if (k != "followId") (*it)[k] = Json(v);
                   }
                   // Saving without a status means the follow-up is done, so a pending record
                   // saved with just a title becomes completed. A status in the body was already
                   // copied above and wins.
                   if (!body->contains("followStatus")) (*it)["followStatus"] = "已随访";
                   SendData(res, *it);
                 });
  AddLockedRoute(server, Method::Get, Api("/follow/export/follows/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   std::string m = req.matches[1];
                   if (!s.store.FindModule(m)) return SendHttpError(res, 404, "专病库不存在: " + m);
                   std::vector<XlsxRow> rows = {
                       {{"患者索引"}, {"随访ID"}, {"标题"}, {"随访日期"}, {"随访类型"}, {"状态"}}};
                   for (const auto& [key, list] : st.follows) {
                     // The follow-ups of all modules share one map, keyed by module/patient. The
                     // slash in the prefix keeps module "m1" from also matching "m10/p7".
                     if (!key.starts_with(m + "/")) continue;
                     for (const auto& r : list) {
                       // Skips the module and the slash: for "m1/p7" the cut is at 3 and leaves
                       // "p7". Members missing from a record become blank cells.
                       rows.push_back({{key.substr(m.size() + 1)},
                                       {r.value("followId", "")},
                                       {r.value("title", "")},
                                       {r.value("followDate", "")},
                                       {r.value("followType", "")},
                                       {r.value("followStatus", "")}});
                     }
                   }
                   res.set_content(
                       WriteXlsx("随访记录", rows),
                       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
                   res.set_header("Content-Disposition",
                                  Fmt("attachment; filename=\"follow_export_{}.xlsx\"", m));
                 });
}

}  // namespace
}  // namespace records

// Seeds the state once and hands the same pointer to all route groups, so an attachment or a
// follow-up saved by one handler is seen by the others. The services are captured by reference and
// must outlive the server.
void RegisterRecordsRoutes(httplib::Server& server, Services& s) {
  auto st = SeedRecords(s.store.catalog());
  records::EventRoutes(server, s, st);
  records::ScaleRoutes(server, s, st);
  records::FollowRoutes(server, s, st);
  RegisterMediaRoutes(server, s, st);
  RegisterSopRoutes(server, s, st);
}

}  // namespace kelbar::sandbox
