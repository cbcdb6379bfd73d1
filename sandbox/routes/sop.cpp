// Follow-up windows and follow-up SOPs of each module. A SOP's body is a
// Markdown document of its own, fetched from the location the content
// route hands out; saving, publishing, unpublishing and deleting change what
// the list shows.
#include <algorithm>

#include "routes/route.h"
#include "state/records_state.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace sop {
namespace {

// Text fields point at string literals, so an entry owns nothing. The list route sends days out as
// effectiveTime and filters on category.
struct WindowDef {
  const char* code;
  const char* title;
  const char* english;
  int days;
  const char* category;
};

// The order matters: a window's position becomes its showOrder, and Seed takes entries 0 and 1 as
// D0 and M1. A new entry in front of them would attach the seeded SOPs to other windows while
// their titles stay the same.
const std::vector<WindowDef> kWindows = {
    {"D0", "基线", "Baseline", 7, "VISIT"},    {"M1", "术后1月", "Month 1", 30, "VISIT"},
    {"M3", "术后3月", "Month 3", 30, "VISIT"}, {"M6", "术后6月", "Month 6", 60, "VISIT"},
    {"Y1", "术后1年", "Year 1", 90, "VISIT"},  {"EDU", "健康宣教", "Education", 0, "EDUCATION"},
};

// Puts the module into the id, so the same window differs between modules: module lung-ca with
// code M1 gives FW-lung-ca-M1.
std::string WindowId(const std::string& m, const WindowDef& w) {
  return Fmt("FW-{}-{}", m, w.code);
}

// Rebuilds each window's id and compares, instead of splitting the text, since a module id may
// itself contain hyphens. An id made for another module gives nullptr. The result points into the
// constant table, so it stays valid.
const WindowDef* FindWindow(const std::string& m, const std::string& id) {
  for (const auto& w : kWindows) {
    if (WindowId(m, w) == id) return &w;
  }
  return nullptr;
}

// The text names the disease first and the window second, the reverse of this function's
// parameters; keep the Fmt arguments in the order of the placeholders.
std::string Body(const std::string& window, const Module& m) {
  return Fmt(
      "## 流程步骤\n\n1. 核对{}患者身份与{}随访计划\n2. 完成问诊、体格检查与量表评估\n"
      "3. 开具复查项目并预约下次随访\n\n## 重点指标\n\n- 体重、ECOG 评分\n- 血常规、肝肾功能\n\n"
      "## 阈值\n\n- 中性粒细胞 < 1.5×10^9/L 暂停治疗\n\n## 风险\n\n- 失访、不良事件漏报\n\n"
      "## 响应\n\n- 异常结果 24 小时内通知主诊医生\n",
      m.disease, window);
}

// Appends without looking for existing records, so a second run would add the same uuids again.
// One SOP starts as ENABLED and one as DRAFT, which gives the status filter something to separate.
// The caller must hold the state's mutex.
void Seed(RecordsState& st, const Catalog& catalog) {
  for (const auto& m : catalog.modules) {
    st.sops[m.id].push_back({Fmt("SOP-{}-1", m.id), m.id, WindowId(m.id, kWindows[0]),
                             "基线随访SOP", "ENABLED", catalog.user.userId, RecordTime(10, 90),
                             Body("基线", m)});
    st.sops[m.id].push_back({Fmt("SOP-{}-2", m.id), m.id, WindowId(m.id, kWindows[1]),
                             "术后1月随访SOP", "DRAFT", catalog.user.userId, RecordTime(12, 200),
                             Body("术后1月", m)});
  }
}

// Must keep the shape of the body route in ReadRoutes, module first and uuid second, or the
// handed-out locations lead nowhere.
std::string BodyPath(const SopRecord& r) {
  return Fmt("{}/follow/sop/body/{}/{}", kApi, r.moduleId, r.uuid);
}

// Leaves the Markdown out and gives its location instead. contentUrl is empty while the body is
// empty, as after a first save without contentMd; windowTitle is absent when the window id matches
// no window.
Json SopJson(const SopRecord& r) {
  Json j = {{"uuid", r.uuid}, {"moduleId", r.moduleId}, {"windowId", r.windowId}};
  if (const WindowDef* w = FindWindow(r.moduleId, r.windowId)) j["windowTitle"] = w->title;
  j["title"] = r.title;
  j["contentUrl"] = r.body.empty() ? "" : BodyPath(r);
  j["status"] = r.status;
  j["creatorId"] = r.creatorId;
  j["createTime"] = r.createTime;
  return j;
}

std::string Api(const std::string& rest) { return std::string(kApi) + rest; }

// Searches just the list of module m, so a uuid belonging to another module is not found. The
// pointer goes into the list's own storage and holds until a record is added or erased, so use it
// only within the locked call.
SopRecord* Find(RecordsState& st, const std::string& m, const std::string& uuid) {
  auto& list = st.sops[m];
  auto it =
      std::find_if(list.begin(), list.end(), [&](const SopRecord& r) { return r.uuid == uuid; });
  return it == list.end() ? nullptr : &*it;
}

// When this returns false the 404 has already been written, so the caller must return without
// sending anything else.
bool KnownModule(Services& s, const std::string& m, httplib::Response& res) {
  if (s.store.FindModule(m)) return true;
  SendFailure(res, 404, "专病库不存在: " + m);
  return false;
}

void ReadRoutes(httplib::Server& server, Services& s, const std::shared_ptr<RecordsState>& st) {
  // Registered without the state's mutex because it reads the constant window table and the store,
  // not the records.
  server.Get(Api("/follow/windows/" + kSeg),
             [&s](const httplib::Request& req, httplib::Response& res) {
               std::string m = req.matches[1];
               if (!KnownModule(s, m, res)) return;
               std::string category = Param(req, "activityCategory");
               Json list = Json::array();
               int order = 0;
               for (const auto& w : kWindows) {
                 // Counted before the filter, so a window keeps its number in a filtered list:
                 // asking for EDUCATION gives one entry with showOrder 6.
                 ++order;
                 if (!category.empty() && category != w.category) continue;
                 list.push_back({{"uuid", WindowId(m, w)},
                                 {"moduleId", m},
                                 {"windowTitle", w.title},
                                 {"englishTitle", w.english},
                                 {"intervalCode", w.code},
                                 {"showOrder", order},
                                 {"effectiveTime", w.days},
                                 {"activityCategory", w.category}});
               }
               SendData(res, list);
             });
  AddLockedRoute(server, Method::Post, Api("/follow/sop/module/" + kSeg), st,
                 [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   std::string m = req.matches[1];
                   if (!KnownModule(s, m, res)) return;
                   // atoi gives 0 for missing or non-numeric text, so both values then become 1.
                   // The clamps also keep the offset from going negative and the division for
                   // pages from dividing by zero.
                   int current = std::max(1, std::atoi(Param(req, "current").c_str()));
                   int size = std::clamp(std::atoi(Param(req, "size").c_str()), 1, 100);
                   std::string status = Param(req, "status");
                   // Pointers avoid copying the bodies. They stay valid because the mutex is held
                   // and the list does not change before the reply is built.
                   std::vector<const SopRecord*> found;
                   for (const auto& r : st.sops[m]) {
                     if (status.empty() || r.status == status) found.push_back(&r);
                   }
                   Json records = Json::array();
                   // Page 3 with size 10 starts at index 20; with 25 matches it holds 5 records. A
                   // page past the end gives an empty list, not an error. The cast makes the
                   // multiplication unsigned and wide, so a huge page number does not overflow
                   // int.
                   for (size_t i = static_cast<size_t>(current - 1) * size;
                        i < found.size() && records.size() < static_cast<size_t>(size); ++i) {
                     records.push_back(SopJson(*found[i]));
                   }
                   // total counts the matches after the status filter. pages rounds up: 25 matches
                   // at size 10 give (25 + 9) / 10 = 3, and no matches give 0.
                   SendData(res, {{"records", records},
                                  {"total", found.size()},
                                  {"size", size},
                                  {"current", current},
                                  {"pages", (found.size() + size - 1) / size}});
                 });
  AddLockedRoute(server, Method::Get, Api("/follow/sop/detail/" + kSeg), st,
                 [](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   const SopRecord* r = Find(st, req.matches[1], Param(req, "uuid"));
                   if (!r) return SendFailure(res, 404, "随访 SOP 不存在: " + Param(req, "uuid"));
                   SendData(res, SopJson(*r));
                 });
  AddLockedRoute(server, Method::Get, Api("/follow/sop/content/" + kSeg), st,
                 [](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   const SopRecord* r = Find(st, req.matches[1], Param(req, "uuid"));
                   if (!r) return SendFailure(res, 404, "随访 SOP 不存在: " + Param(req, "uuid"));
                   SendData(res, r->body.empty() ? "" : BodyPath(*r));
                 });
  // Takes both parts from the path, since BodyPath builds a location without a query, and answers
  // with plain Markdown instead of JSON.
  AddLockedRoute(server, Method::Get, Api("/follow/sop/body/" + kSeg + "/" + kSeg), st,
                 [](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                   const SopRecord* r = Find(st, req.matches[1], req.matches[2]);
                   if (!r) return SendHttpError(res, 404, "正文不存在");
                   res.set_content(r->body, "text/markdown; charset=utf-8");
                 });
}

void WriteRoutes(httplib::Server& server, Services& s, const std::shared_ptr<RecordsState>& st) {
  // Creates or updates by window: the first record of that window in the module is changed, and a
  // new one is added if there is none. The checks come before the list is touched, so a refused
  // request changes nothing.
  AddLockedRoute(
      server, Method::Post, Api("/follow/sop/save/" + kSeg), st,
      [&s](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
        std::string m = req.matches[1];
        if (!KnownModule(s, m, res)) return;
        auto form = ParseForm(req.body);
        std::string window = form["windowId"];
        if (!FindWindow(m, window)) return SendFailure(res, 400, "随访窗期不存在: " + window);
        std::string status = form["status"];
        // An empty status passes and means no change; on a new record it leaves ENABLED in place.
        if (!status.empty() && status != "ENABLED" && status != "DRAFT" && status != "DISABLED" &&
            status != "PUBLISHED") {
          return SendFailure(res, 400, "不支持的状态: " + status);
        }
        auto& list = st.sops[m];
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const SopRecord& r) { return r.windowId == window; });
        if (it == list.end()) {
          list.push_back({st.NextId("SOP-"), m, window, "随访SOP", "ENABLED",
                          s.store.catalog().user.userId, RecordTime(1100, st.next % 600), ""});
          // push_back may move the storage and invalidate the old iterator, so it is taken again
          // from the end, where the new record sits.
          it = list.end() - 1;
        }
        // Only non-empty fields overwrite, so a save can change the status alone, but cannot clear
        // a title or body.
        if (!form["title"].empty()) it->title = form["title"];
        if (!status.empty()) it->status = status;
        if (!form["contentMd"].empty()) it->body = form["contentMd"];
        SendData(res, it->uuid);
      });
  struct Change {
    const char* action;
    const char* status;  // nullptr: delete
  };
  // Each handler copies c, because the loop variable is gone by the time a request arrives; the
  // strings it points at are literals and outlive it.
  for (Change c :
       {Change{"publish", "ENABLED"}, Change{"unpublish", "DISABLED"}, Change{"delete", nullptr}}) {
    AddLockedRoute(server, Method::Post, Api(std::string("/follow/sop/") + c.action + "/" + kSeg),
                   st, [c](RecordsState& st, const httplib::Request& req, httplib::Response& res) {
                     std::string m = req.matches[1];
                     std::string id = ParseForm(req.body)["id"];
                     SopRecord* r = Find(st, m, id);
                     if (!r) return SendFailure(res, 404, "随访 SOP 不存在: " + id);
                     if (c.status) {
                       // Publishing stores ENABLED, so a published SOP is listed under that status
                       // filter.
                       r->status = c.status;
                     } else {
                       auto& list = st.sops[m];
                       // Subtracting the start of the storage turns the pointer into an index, 2
                       // for the third record. The erase shifts later records down, so r must not
                       // be used afterwards.
                       list.erase(list.begin() + (r - list.data()));
                     }
                     SendData(res, nullptr);
                   });
  }
}

}  // namespace
}  // namespace sop

// Seeds before registering, so the first request already finds the records, and releases the mutex
// before the routes are added. Call it once per state. The handlers share ownership of st but hold
// s by reference, so s must outlive the server's handling of requests.
void RegisterSopRoutes(httplib::Server& server, Services& s,
                       const std::shared_ptr<RecordsState>& st) {
  {
    std::lock_guard lock(st->mutex);
    sop::Seed(*st, s.store.catalog());
  }
  sop::ReadRoutes(server, s, st);
  sop::WriteRoutes(server, s, st);
}

}  // namespace kelbar::sandbox
