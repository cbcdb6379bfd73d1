// BigQuery (field tree, field search, saved filters, default fields, custom
// query, exports and their history) and research queues.
#include <memory>

#include "routes/enrolment.h"
#include "routes/route.h"
#include "server/reply.h"
#include "server/services.h"
#include "state/catalogue_data.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace catalogue_query {
namespace {

using catalogue::Queue;
using catalogue::State;
using Req = httplib::Request;
using Res = httplib::Response;

std::string Api(const std::string& rest) { return std::string(kApi) + rest; }

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Member(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

Queue* FindQueue(State& st, const std::string& id) {
  for (auto& q : st.queues) {
    if (q.id == id) return &q;
  }
  return nullptr;
}

// The module's patients, or the members of the queue when one is given.
std::vector<Patient> Population(Services& s, State& st, const std::string& moduleId,
                                const std::string& queueId) {
  auto patients = s.store.Search(moduleId, "", "");
  if (queueId.empty()) return patients;
  const Queue* q = FindQueue(st, queueId);
  std::vector<Patient> out;
  for (const auto& p : patients) {
    for (const auto& m : q->members) {
      if (m.patientIndex == p.index) out.push_back(p);
    }
  }
  return out;
}

void CustomQuery(Services& s, State& st, const Req& req, Res& res) {
  std::string moduleId = req.matches[1];
  if (!s.store.FindModule(moduleId)) return SendFailure(res, 404, "专病库不存在: " + moduleId);
  auto body = JsonObjectBody(req);
  if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
  catalogue::QuerySpec spec{Member(*body, "googleQuery"), {}, Member(*body, "orderString")};
  if (auto it = body->find("fields"); it != body->end() && it->is_array()) {
    for (const auto& f : *it) {
      if (f.is_string()) spec.fields.push_back(f.get<std::string>());
    }
  }
  int current = std::max(1, IntParam(req, "current", 1));
  int size = std::clamp(IntParam(req, "size", 10), 1, 500);
  std::string queueId = Param(req, "queueId");
  if (!queueId.empty()) {
    const Queue* q = FindQueue(st, queueId);
    if (!q || q->moduleId != moduleId) {
      return SendFailure(res, 404, Fmt("队列 {} 不属于专病库 {}", queueId, moduleId));
    }
  }
  auto outcome = catalogue::RunQuery(Population(s, st, moduleId, queueId), moduleId, spec);
  if (!outcome) return SendFailure(res, 400, outcome.error().message);
  st.lastQuery[moduleId] = spec;
  Json fields = Json::array();
  for (const auto* f : outcome->fields) fields.push_back(catalogue::FieldJson(*f));
  Json records = Json::array();
  for (size_t i = static_cast<size_t>(current - 1) * size;
       i < outcome->rows.size() && records.size() < static_cast<size_t>(size); ++i) {
    records.push_back(outcome->rows[i]);
  }
  SendData(res, {{"fields", fields},
                 {"data",
                  {{"records", records},
                   {"total", outcome->rows.size()},
                   {"current", current},
                   {"size", size}}}});
}

// A spreadsheet of the module's patients; the custom export applies the
// module's last custom query.
void Export(Services& s, State& st, const Req& req, Res& res, bool custom) {
  std::string moduleId = req.matches[1];
  if (!s.store.FindModule(moduleId)) return SendHttpError(res, 404, "专病库不存在: " + moduleId);
  catalogue::QuerySpec spec;
  if (custom && st.lastQuery.contains(moduleId)) spec = st.lastQuery[moduleId];
  if (!custom) {
    for (const auto& f : catalogue::QueryFields()) spec.fields.push_back(f.name);
  }
  auto outcome = catalogue::RunQuery(s.store.Search(moduleId, "", ""), moduleId, spec);
  if (!outcome) return SendHttpError(res, 400, outcome.error().message);
  std::vector<std::string> headers;
  for (const auto* f : outcome->fields) headers.push_back(f->name);
  std::vector<std::vector<Json>> rows;
  for (const auto& r : outcome->rows) {
    std::vector<Json> row;
    for (const auto& [k, v] : r.items()) row.push_back(v);
    rows.push_back(std::move(row));
  }
  std::string kind = custom ? "custom" : "all";
  st.exports.push_back({{"id", Fmt("EXP{:05}", st.nextId++)},
                        {"moduleId", moduleId},
                        {"exportType", custom ? "自定义检索导出" : "全量导出"},
                        {"expression", spec.expression},
                        {"rowCount", rows.size()},
                        {"fileName", Fmt("{}_{}.xlsx", moduleId, kind)},
                        {"createTime", catalogue::Now()}});
  res.set_content(catalogue::RowsToXlsx("查询结果", headers, rows), catalogue::kXlsxType);
}

void RegisterBigQuery(httplib::Server& server, Services& s, const std::shared_ptr<State>& state) {
  auto tree = [&s](const std::string& moduleId, const std::string& node, Res& res) {
    if (!s.store.FindModule(moduleId)) return SendFailure(res, 404, "专病库不存在: " + moduleId);
    Json t = catalogue::TreeJson(node);
    if (t.is_null()) return SendFailure(res, 404, "节点不存在: " + node);
    SendData(res, t);
  };
  server.Get(Api("/search/load/tree/" + kSeg),
             [tree](const Req& req, Res& res) { tree(req.matches[1], "-1", res); });
  server.Get(Api("/search/tree/" + kSeg + "/" + kSeg),
             [tree](const Req& req, Res& res) { tree(req.matches[1], req.matches[2], res); });
  server.Get(Api("/search/node/search/" + kSeg), [&s](const Req& req, Res& res) {
    if (!s.store.FindModule(req.matches[1])) return SendFailure(res, 404, "专病库不存在");
    std::string q = LowerAscii(Param(req, "q"));
    int limit = IntParam(req, "limit", 0);
    auto under = catalogue::FieldIdsUnder(Param(req, "nodeId"));
    Json list = Json::array();
    for (const auto& f : catalogue::QueryFields()) {
      if (limit > 0 && list.size() >= static_cast<size_t>(limit)) break;
      bool inNode = std::find(under.begin(), under.end(), f.id) != under.end();
      if (inNode && LowerAscii(f.name + " " + f.column).find(q) != std::string::npos) {
        list.push_back(catalogue::FieldJson(f));
      }
    }
    SendData(res, list);
  });
  server.Get(Api("/search/filters/" + kSeg), [](const Req&, Res& res) {
    Json list = Json::array();
    for (const auto& f : catalogue::Filters()) {
      list.push_back({{"id", f.id},
                      {"title", f.title},
                      {"isDefault", f.isDefault},
                      {"expression", f.expression}});
    }
    SendData(res, list);
  });
  server.Get(Api("/search/fields/" + kSeg), [](const Req& req, Res& res) {
    std::vector<std::string> names = {"姓名", "性别", "年龄", "诊断", "入院日期"};
    if (std::string id = Param(req, "filterId"); !id.empty()) {
      const catalogue::SavedFilter* found = nullptr;
      for (const auto& f : catalogue::Filters()) found = f.id == id ? &f : found;
      if (!found) return SendFailure(res, 404, "过滤器不存在: " + id);
      names = found->fields;
    }
    Json list = Json::array();
    for (const auto& n : names) list.push_back(catalogue::FieldJson(*catalogue::FindField(n)));
    SendData(res, list);
  });
  AddLockedRoute(server, Method::Post, Api("/search/query/custom/" + kSeg), state,
                 [&s](State& st, const Req& req, Res& res) { CustomQuery(s, st, req, res); });
  AddLockedRoute(server, Method::Get, Api("/search/export/custom/" + kSeg), state,
                 [&s](State& st, const Req& req, Res& res) { Export(s, st, req, res, true); });
  AddLockedRoute(server, Method::Get, Api("/search/export/records/" + kSeg), state,
                 [](State& state, const Req& req, Res& res) {
                   Json list = Json::array();
                   for (auto it = state.exports.rbegin(); it != state.exports.rend(); ++it) {
                     if ((*it)["moduleId"] == req.matches[1]) list.push_back(*it);
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Get, Api("/search/export/" + kSeg), state,
                 [&s](State& st, const Req& req, Res& res) { Export(s, st, req, res, false); });
}

Json QueueJson(const Services& s, const Queue& q) {
  const Module* m = s.store.FindModule(q.moduleId);
  std::string tags;
  for (const auto& t : q.tags) tags += (tags.empty() ? "" : ",") + t;
  return {{"id", q.id},
          {"modulename", q.name},
          {"modulecode", q.code},
          {"groupName", tags},
          {"moduleId", q.moduleId},
          {"moduleTitle", m ? m->title : ""},
          {"patientCount", q.members.size()}};
}

void AddMember(Services& s, State& st, const Req& req, Res& res) {
  std::string moduleId = req.matches[1], queueId = req.matches[2];
  auto body = JsonObjectBody(req);
  if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
  std::string index = Member(*body, "patientIndex"), tag = Member(*body, "tagName");
  Queue* q = FindQueue(st, queueId);
  if (!q) return SendFailure(res, 404, "队列不存在: " + queueId);
  if (q->moduleId != moduleId) {
    return SendFailure(res, 400, Fmt("队列 {} 不属于专病库 {}", queueId, moduleId));
  }
  if (!EnrolledPatient(s.store, moduleId, index, res)) return;
  if (!tag.empty() && std::find(q->tags.begin(), q->tags.end(), tag) == q->tags.end()) {
    return SendFailure(res, 400, "分组标签不存在: " + tag);
  }
  for (const auto& m : q->members) {
    if (m.patientIndex == index) return SendFailure(res, 409, "患者已在队列中: " + index);
  }
  q->members.push_back({index, tag, "入组", catalogue::Now()});
  SendData(res, {{"queueId", q->id}, {"patientIndex", index}, {"tagName", tag}});
}

void RegisterQueues(httplib::Server& server, Services& s, const std::shared_ptr<State>& state) {
  const std::string base = "/scientificResearchQueue";
  AddLockedRoute(server, Method::Get, Api(base + "/queues"), state,
                 [&s](State& state, const Req& req, Res& res) {
                   std::string moduleId = Param(req, "moduleId");
                   Json list = Json::array();
                   for (const auto& q : state.queues) {
                     if (moduleId.empty() || q.moduleId == moduleId)
                       list.push_back(QueueJson(s, q));
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Get, Api(base + "/tags/" + kSeg), state,
                 [](State& state, const Req& req, Res& res) {
                   const Queue* q = FindQueue(state, req.matches[1]);
                   if (!q)
                     return SendFailure(res, 404, "队列不存在: " + std::string(req.matches[1]));
                   SendData(res, q->tags);
                 });
  AddLockedRoute(
      server, Method::Post, Api(base + "/patient/all/" + kSeg), state,
      [&s](State& state, const Req& req, Res& res) {
        auto body = JsonObjectBody(req);
        if (!body) return SendHttpError(res, 400, "请求体必须是 JSON 对象");
        std::string name = Member(*body, "patientName"), status = Member(*body, "status");
        const Queue* q = FindQueue(state, req.matches[1]);
        if (!q) return SendFailure(res, 404, "队列不存在: " + std::string(req.matches[1]));
        Json records = Json::array();
        size_t total = 0;
        for (const auto& m : q->members) {
          auto p = s.store.FindPatient(m.patientIndex);
          if (!p || p->name.find(name) == std::string::npos) continue;
          if (!status.empty() && m.status != status) continue;
          if (++total > 20) continue;  // the first page of 20
          records.push_back({{"patientIndex", p->index},
                             {"patientName", p->name},
                             {"patientID", p->recordNo},
                             {"tagName", m.tag},
                             {"status", m.status},
                             {"joinTime", m.joinTime}});
        }
        SendData(res, {{"records", records}, {"total", total}, {"current", 1}, {"size", 20}});
      });
  AddLockedRoute(server, Method::Post, Api(base + "/patient/add/" + kSeg + "/" + kSeg), state,
                 [&s](State& st, const Req& req, Res& res) { AddMember(s, st, req, res); });
  AddLockedRoute(
      server, Method::Get, Api(base + "/export/patients/" + kSeg), state,
      [&s](State& state, const Req& req, Res& res) {
        const Queue* q = FindQueue(state, req.matches[1]);
        if (!q) return SendHttpError(res, 404, "队列不存在: " + std::string(req.matches[1]));
        std::vector<std::vector<Json>> rows;
        for (const auto& m : q->members) {
          auto p = s.store.FindPatient(m.patientIndex);
          rows.push_back({m.patientIndex, p ? p->name : "", p ? p->recordNo : "", m.tag, m.status,
                          m.joinTime});
        }
        res.set_content(
            catalogue::RowsToXlsx(
                q->name, {"患者索引", "姓名", "病案号", "分组标签", "状态", "入组时间"}, rows),
            catalogue::kXlsxType);
      });
}

}  // namespace
}  // namespace catalogue_query

void RegisterQueryRoutes(httplib::Server& server, Services& s,
                         const std::shared_ptr<catalogue::State>& state) {
  catalogue_query::RegisterBigQuery(server, s, state);
  catalogue_query::RegisterQueues(server, s, state);
}

}  // namespace kelbar::sandbox
