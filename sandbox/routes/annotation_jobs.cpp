// Annotation work on the gold-standard collections: dispatching jobs,
// progress, one's own jobs, the moves of a job (submit, reject, complete),
// label data by asset type, reviewers' selections and the review state.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "routes/gtdb.h"
#include "strfmt.h"

namespace kelbar::sandbox::gt {
namespace {

// An unknown collection is simply not in the module. Looking it up with find keeps a mistyped id
// from creating a collection.
bool InModule(const State& st, const std::string& collectionId, const std::string& module) {
  auto it = st.collections.find(collectionId);
  return it != st.collections.end() && it->second.moduleId == module;
}

// Answers the 404 itself when it returns null, so a caller must then return without sending
// anything more. A job of another module is reported exactly like one that does not exist.
Job* FindJob(Call& c, const std::string& id) {
  auto it = c.st.jobs.find(id);
  if (it == c.st.jobs.end() || it->second.moduleId != c.module) {
    SendFailure(c.res, 404, "标注任务不存在: " + id);
    return nullptr;
  }
  return &it->second;
}

// Moves a job from one of the states in `from` to `to`; a job in any other
// state is refused with the platform's conflict code.
void Move(Call& c, std::initializer_list<const char*> from, const char* to, const char* verb) {
  Job* j = FindJob(c, c.Seg(1));
  if (!j) return;
  // The check is on the current state only, so a repeated submit is refused: the first call leaves
  // the job submitted, which is not among the states a submit may start from.
  if (std::none_of(from.begin(), from.end(), [&](const char* s) { return j->status == s; })) {
    return SendFailure(c.res, 409, Fmt("任务状态为 {}，不能{}", j->status, verb));
  }
  j->status = to;
  j->updatedAt = LocalNow();
  SendData(c.res, JobJson(*j));
}

// Filters combine, and an empty collectionId or status does not restrict the list. With mineOnly
// the assignee must be the user held in the state, not one named in the request.
Json JobsWhere(const State& st, const std::string& module, const httplib::Request& req,
               bool mineOnly) {
  std::string collection = Param(req, "collectionId"), status = Param(req, "status");
  Json list = Json::array();
  for (const auto& [id, j] : st.jobs) {
    if (j.moduleId != module || (mineOnly && j.assignee != st.userId)) continue;
    if ((!collection.empty() && j.collectionId != collection) ||
        (!status.empty() && j.status != status)) {
      continue;
    }
    list.push_back(JobJson(j));
  }
  return list;
}

// Creates jobs for the items of one collection under one schema. All checks come before the loop,
// so a refused request leaves no jobs behind.
void Dispatch(Call& c) {
  auto body = ObjectBody(c);
  if (!body) return;
  std::string collection = Text(*body, "collectionId");
  if (!InModule(c.st, collection, c.module)) {
    return SendFailure(c.res, 400, "请指定本专病库下的 collectionId");
  }
  const Collection& col = c.st.collections[collection];
  std::string schema = Text(*body, "schemaId");
  // Without a schemaId the first schema met that belongs to the collection is taken. If there is
  // none, schema stays empty and the lookup below refuses the request.
  if (schema.empty()) {
    for (const auto& [id, s] : c.st.schemas) {
      if (s.collectionId == collection) {
        schema = id;
        break;
      }
    }
  }
  auto s = c.st.schemas.find(schema);
  if (s == c.st.schemas.end() || s->second.collectionId != collection) {
    return SendFailure(c.res, 400, "标注体系不存在: " + schema);
  }
  std::vector<std::string> users = Strings((*body)["userIds"]);
  if (users.empty()) users = col.annotators;
  // Besides telling the caller, this keeps the modulo in the loop from dividing by zero.
  if (users.empty()) return SendFailure(c.res, 400, "集合没有标注员");
  // No itemIds means every item of the collection. Ids that are not in the collection are passed
  // over without an error.
  std::vector<std::string> wanted = Strings((*body)["itemIds"]);
  int priority = (*body)["priority"].is_number_integer() ? (*body)["priority"].get<int>() : 0;
  Json created = Json::array();
  for (auto& [id, item] : c.st.items) {
    if (item.collectionId != collection) continue;
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), id) == wanted.end()) continue;
    // One open job per item and schema.
    bool open = std::any_of(c.st.jobs.begin(), c.st.jobs.end(), [&](const auto& e) {
      // The status of the job found is not looked at, so a completed one also keeps its item from
      // being dispatched again under this schema. Repeating the same request therefore creates
      // nothing new and reports 0 dispatched.
      return e.second.itemId == id && e.second.schemaId == schema;
    });
    if (open) continue;
    Job j{c.st.NewId("job"),
          c.module,
          collection,
          id,
          schema,
          users[created.size() % users.size()],
          "dispatched",
          "",
          LocalNow(),
          priority};
    c.st.jobs[j.id] = j;
    item.status = "annotating";
    created.push_back(JobJson(j));
  }
  SendData(c.res, {{"dispatched", created.size()}, {"jobs", created}});
}

void JobRoutes(httplib::Server& sv, const Store& store, const std::shared_ptr<State>& st) {
  Route(sv, Method::Post, "/jobs/dispatch", store, st, Dispatch);
  // The progress and mine routes are registered before /jobs/<id>, which would otherwise take
  // those words as job ids.
  Route(sv, Method::Get, "/jobs/progress", store, st, [](Call& c) {
    Json all = JobsWhere(c.st, c.module, c.req, false);
    std::map<std::string, int> byStatus;
    // Counted over the whole filtered list before it is paged, so the figures stay the same from
    // page to page.
    for (const auto& j : all) ++byStatus[j["status"].get<std::string>()];
    Json page = Page(c.req, all);
    page["byStatus"] = Json(byStatus);
    SendData(c.res, page);
  });
  Route(sv, Method::Get, "/jobs/mine", store, st,
        [](Call& c) { SendData(c.res, Page(c.req, JobsWhere(c.st, c.module, c.req, true))); });
  // An item without jobs, or one that does not exist, gives an empty list rather than a 404.
  Route(sv, Method::Get, "/items/" + kSeg + "/jobs", store, st, [](Call& c) {
    std::string schema = Param(c.req, "schemaId");
    Json list = Json::array();
    for (const auto& [id, j] : c.st.jobs) {
      if (j.moduleId == c.module && j.itemId == c.Seg(1) &&
          (schema.empty() || j.schemaId == schema)) {
        list.push_back(JobJson(j));
      }
    }
    SendData(c.res, list);
  });
  Route(sv, Method::Get, "/jobs/" + kSeg, store, st, [](Call& c) {
    if (Job* j = FindJob(c, c.Seg(1))) SendData(c.res, JobJson(*j));
  });
  // A rejected job can be submitted again, so it may go round between submitted and rejected
  // several times. No route moves a job out of completed.
  Route(sv, Method::Post, "/jobs/" + kSeg + "/submit", store, st, [](Call& c) {
    Move(c, {"dispatched", "rejected"}, "submitted", "提交");
  });
  Route(sv, Method::Post, "/jobs/" + kSeg + "/reject", store, st, [](Call& c) {
    auto body = ObjectBody(c);
    if (!body) return;
    // Checked before the move, so a request without a reason leaves the job as it was.
    if (Text(*body, "reason").empty()) return SendFailure(c.res, 400, "退回原因不能为空");
    Move(c, {"submitted"}, "rejected", "退回");
    if (c.st.jobs[c.Seg(1)].status == "rejected") {
      c.st.jobs[c.Seg(1)].reason = Text(*body, "reason");
      SendData(c.res, JobJson(c.st.jobs[c.Seg(1)]));
    }
  });
  Route(sv, Method::Post, "/jobs/" + kSeg + "/complete", store, st,
        [](Call& c) { Move(c, {"submitted"}, "completed", "完成"); });
}

void LabelRoutes(httplib::Server& sv, const Store& store, const std::shared_ptr<State>& st) {
  const std::string labels = "/" + kSeg + "/labels";
  Route(sv, Method::Post, labels, store, st, [](Call& c) {
    // With exceptions turned off, bad JSON comes back as a discarded value. Any valid JSON is
    // accepted, an array as well; only an object can carry a jobId or an id.
    auto data = nlohmann::json::parse(c.req.body, nullptr, false);
    if (data.is_discarded()) return SendFailure(c.res, 400, "标注数据不是有效的 JSON");
    std::string jobId = data.is_object() ? Text(data, "jobId") : "";
    if (!jobId.empty() && !FindJob(c, jobId)) return;
    std::string id = data.is_object() ? Text(data, "id") : "";
    // An id is kept only if a label already has it, and that label is then replaced as a whole.
    // Any other id is dropped in favour of a new one, so the caller must read the id from the
    // reply.
    if (id.empty() || !c.st.labels.contains(id)) id = c.st.NewId("lbl");
    c.st.labels[id] = {id, c.module, c.Seg(1), jobId, data};
    SendData(c.res, LabelJson(c.st.labels[id]));
  });
  // Both the module and the asset type in the path must match, and a miss is answered here. The
  // handlers capture this lambda by copy because they run after LabelRoutes has returned.
  auto find = [](Call& c) -> Label* {
    auto it = c.st.labels.find(c.Seg(2));
    if (it == c.st.labels.end() || it->second.moduleId != c.module ||
        it->second.assetType != c.Seg(1)) {
      SendFailure(c.res, 404, Fmt("标注不存在: {}/{}", c.Seg(1), c.Seg(2)));
      return nullptr;
    }
    return &it->second;
  };
  Route(sv, Method::Get, labels + "/jobs/" + kSeg, store, st, [](Call& c) {
    Json list = Json::array();
    for (const auto& [id, l] : c.st.labels) {
      if (l.moduleId == c.module && l.assetType == c.Seg(1) && l.jobId == c.Seg(2)) {
        list.push_back(LabelJson(l));
      }
    }
    SendData(c.res, list);
  });
  Route(sv, Method::Get, labels + "/" + kSeg, store, st, [find](Call& c) {
    if (Label* l = find(c)) SendData(c.res, LabelJson(*l));
  });
  Route(sv, Method::Delete, labels + "/" + kSeg, store, st, [find](Call& c) {
    if (!find(c)) return;
    c.st.labels.erase(c.Seg(2));
    SendData(c.res, {{"id", c.Seg(2)}, {"deleted", true}});
  });
}

// An empty item or schema widens the job counts to all of them, but closed is looked up for the
// exact pair as given.
Json ReviewState(const State& st, const std::string& module, const std::string& item,
                 const std::string& schema) {
  std::map<std::string, int> byStatus;
  for (const auto& [id, j] : st.jobs) {
    if (j.moduleId == module && (item.empty() || j.itemId == item) &&
        (schema.empty() || j.schemaId == schema)) {
      ++byStatus[j.status];
    }
  }
  return {{"itemId", item},
          {"schemaId", schema},
          {"jobs", Json(byStatus)},
          {"closed", st.closedReviews.contains({item, schema})}};
}

void ReviewRoutes(httplib::Server& sv, const Store& store, const std::shared_ptr<State>& st) {
  Route(sv, Method::Get, "/selections", store, st, [](Call& c) {
    std::string item = Param(c.req, "itemId"), schema = Param(c.req, "schemaId");
    std::string reviewer = Param(c.req, "reviewerId");
    Json list = Json::array();
    for (const auto& [id, j] : c.st.jobs) {
      // These parameters are compared as they are, unlike the optional filters of the job lists:
      // leaving out collectionId matches no job that has one.
      if (j.moduleId != c.module || j.status != "completed" || j.itemId != item ||
          j.schemaId != schema || j.collectionId != Param(c.req, "collectionId")) {
        continue;
      }
      Json labelIds = Json::array();
      for (const auto& [lid, l] : c.st.labels) {
        if (l.jobId == id) labelIds.push_back(lid);
      }
      // The reviewer is only echoed back, with a fixed id when none is given; it does not affect
      // which jobs are listed.
      list.push_back({{"jobId", id},
                      {"annotator", j.assignee},
                      {"labelIds", labelIds},
                      {"reviewerId", reviewer.empty() ? "U20001" : reviewer}});
    }
    SendData(c.res, {{"itemId", item}, {"schemaId", schema}, {"selections", list}});
  });
  Route(sv, Method::Get, "/review/schema-status", store, st, [](Call& c) {
    SendData(c.res, ReviewState(c.st, c.module, Param(c.req, "itemId"), Param(c.req, "schemaId")));
  });
  Route(sv, Method::Post, "/review/items/" + kSeg + "/complete", store, st, [](Call& c) {
    auto body = ObjectBody(c);
    if (!body) return;
    auto item = c.st.items.find(c.Seg(1));
    if (item == c.st.items.end() || !InModule(c.st, item->second.collectionId, c.module)) {
      return SendFailure(c.res, 404, "条目不存在: " + c.Seg(1));
    }
    std::string schema = Text(*body, "schemaId");
    // One completed job for this item and schema is enough; other jobs of the item may still be in
    // any state.
    bool done = std::any_of(c.st.jobs.begin(), c.st.jobs.end(), [&](const auto& e) {
      return e.second.itemId == c.Seg(1) && e.second.schemaId == schema &&
             e.second.status == "completed";
    });
    if (!done) return SendFailure(c.res, 409, "条目在该体系下还没有审核通过的任务");
    // ReviewState looks up this pair to report closed, so it has to be stored before the reply is
    // built. The pair is per schema, while the status set next belongs to the item as a whole.
    c.st.closedReviews.insert({c.Seg(1), schema});
    item->second.status = "closed";
    SendData(c.res, ReviewState(c.st, c.module, c.Seg(1), schema));
  });
}

}  // namespace

void RegisterJobRoutes(httplib::Server& server, const Store& store,
                       const std::shared_ptr<State>& st) {
  JobRoutes(server, store, st);
  LabelRoutes(server, store, st);
  ReviewRoutes(server, store, st);
}

}  // namespace kelbar::sandbox::gt
