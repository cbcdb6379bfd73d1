// The clinical-document category dictionary, the AI tasks of a module and
// the CDA classification tasks.
#include <algorithm>
#include <memory>
#include <mutex>

#include "routes/route.h"
#include "server/reply.h"
#include "server/services.h"
#include "state/records_state.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace cdatask {
namespace {

// A classification task moves PENDING -> RUNNING (start) -> FINISHED (the
// next time it is read) -> COMMITTED (commit); a pending or running task can
// be cancelled, and a cancelled or failed one started again.
struct Task {
  // Seed fills these strings by position, and as they share one type the compiler would not notice
  // a swapped pair; keep the order here and there in step. sessionId and prompt stay empty until a
  // start request brings them.
  std::string id, moduleId, status, runMode, createTime, sessionId, prompt;
  std::vector<std::string> documents;  // document ids
};

// The task list that the routes below share. No handler here takes the mutex itself: each receives
// the list through AddLockedRoute, so a further route on this state belongs there too.
struct Tasks {
  std::mutex mutex;
  std::vector<Task> list;
  int next = 1;

  // Both module and id must match. The result points into the vector, so it holds only until the
  // list grows or an element is erased.
  Task* Find(const std::string& m, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Task& t) { return t.moduleId == m && t.id == id; });
    return it == list.end() ? nullptr : &*it;
  }
};

// Gives each module three tasks in different states: for a module M they are CT-M-1 PENDING,
// CT-M-2 FINISHED and CT-M-3 COMMITTED.
std::shared_ptr<Tasks> Seed(const Catalog& catalog) {
  auto tasks = std::make_shared<Tasks>();
  const char* states[] = {"PENDING", "FINISHED", "COMMITTED"};
  const char* modes[] = {"manual", "auto", "parsing"};
  for (const auto& m : catalog.modules) {
    std::vector<std::string> docs;
    for (const auto& p : catalog.patients) {
      // A patient who belongs to several modules adds the same documents to each of them.
      if (!p.modules.contains(m.id)) continue;
      for (const auto& d : p.documents) docs.push_back(d.id);
    }
    for (int i = 0; i < 3; ++i) {
      Task t{Fmt("CT-{}-{}", m.id, i + 1), m.id, states[i], modes[i],
             RecordTime(30 + i, 60 * i),   "",   "",        {}};
      // Task i takes up to three documents from position 3 * i on. With 7 documents the tasks get
      // 0-2, 3-5 and 6; with 2 documents the second and third task stay empty.
      for (size_t k = static_cast<size_t>(i) * 3; k < docs.size() && t.documents.size() < 3; ++k) {
        t.documents.push_back(docs[k]);
      }
      tasks->list.push_back(std::move(t));
    }
  }
  return tasks;
}

// A running task has finished by the time anyone looks again.
void Advance(Task& t) {
  // This change of status is all that running amounts to; no work goes on in the background. The
  // list, documents, result and single-task routes call it first, while start, cancel, runmode and
  // delete see the status as it was left.
  if (t.status == "RUNNING") t.status = "FINISHED";
}

// Carries the number of documents, not their ids; the documents route lists them one by one.
Json TaskJson(const Task& t) {
  return {{"id", t.id},
          {"moduleId", t.moduleId},
          {"status", t.status},
          {"runMode", t.runMode},
          {"createTime", t.createTime},
          {"sessionId", t.sessionId},
          {"prompt", t.prompt},
          {"documentCount", t.documents.size()}};
}

std::string Api(const std::string& rest) { return std::string(kApi) + rest; }

using TaskFn = std::function<void(Task&, const httplib::Request&, httplib::Response&)>;

// A route addressing one task by module and id.
void OnTask(httplib::Server& server, const std::shared_ptr<Tasks>& tasks, Method method,
            const std::string& path, TaskFn fn) {
  // The two segments after the path arrive as matches[1], the module, and matches[2], the task id.
  // An unknown pair is answered here, so fn gets an existing task and needs no check of its own.
  // It must not keep the reference past the call.
  AddLockedRoute(
      server, method, Api(path + "/" + kSeg + "/" + kSeg), tasks,
      [fn = std::move(fn)](Tasks& all, const httplib::Request& req, httplib::Response& res) {
        Task* t = all.Find(req.matches[1], req.matches[2]);
        if (!t) {
          return SendFailure(res, 404, "CDA 任务不存在: " + std::string(req.matches[2]));
        }
        fn(*t, req, res);
      });
}

void TaskRoutes(httplib::Server& server, Services& s) {
  // Seeded once, at registration, and then held by the routes together, so a change made through
  // one is seen by the others. It lives in memory only.
  auto tasks = Seed(s.store.catalog());
  AddLockedRoute(server, Method::Get, Api("/cda/task/list"), tasks,
                 [](Tasks& tasks, const httplib::Request& req, httplib::Response& res) {
                   std::string m = Param(req, "module"), status = Param(req, "status");
                   Json list = Json::array();
                   for (auto& t : tasks.list) {
                     // Advancing comes before the filter: a task just started is listed under
                     // status=FINISHED, and status=RUNNING matches nothing. Tasks of other modules
                     // are advanced as well, since the module is tested afterwards.
                     Advance(t);
                     if ((m.empty() || t.moduleId == m) && (status.empty() || t.status == status)) {
                       list.push_back(TaskJson(t));
                     }
                   }
                   SendData(res, list);
                 });
  OnTask(server, tasks, Method::Get, "/cda/task/documents",
         [&s](Task& t, const httplib::Request&, httplib::Response& res) {
           Advance(t);
           // The classification is not computed: the codes are those the catalog document already
           // has, held back as null until the task has finished. The keys are present either way.
           bool classified = t.status == "FINISHED" || t.status == "COMMITTED";
           Json list = Json::array();
           for (const auto& id : t.documents) {
             const Patient* owner = nullptr;
             const CdaDocument* d = s.store.FindDocument(id, &owner);
             // An id the store cannot resolve is left out, so the reply can be shorter than the
             // task's documentCount.
             if (!d) continue;
             list.push_back({{"documentId", d->id},
                             {"patientIndex", owner->index},
                             {"title", d->title},
                             {"categoryCode", classified ? Json(d->categoryCode) : Json(nullptr)},
                             {"documentTypeCode", classified ? Json(d->typeCode) : Json(nullptr)},
                             {"confidence", classified ? Json(0.93) : Json(nullptr)}});
           }
           SendData(res, list);
         });
  OnTask(server, tasks, Method::Post, "/cda/task/start",
         [](Task& t, const httplib::Request& req, httplib::Response& res) {
           // The task is not advanced first, so a second start straight after the first gets 409
           // with RUNNING in the message.
           if (t.status != "PENDING" && t.status != "CANCELLED" && t.status != "FAILED") {
             return SendFailure(res, 409, "任务状态为 " + t.status + "，不能启动");
           }
           auto body = JsonObjectBody(req);
           // The body is optional. Without one, a restarted task keeps its earlier sessionId and
           // prompt; with one, a key that is absent resets its field to empty.
           if (body) {
             t.sessionId = body->value("sessionId", "");
             t.prompt = body->value("prompt", "");
           }
           t.status = "RUNNING";
           SendData(res, TaskJson(t));
         });
  OnTask(server, tasks, Method::Post, "/cda/task/cancel",
         [](Task& t, const httplib::Request&, httplib::Response& res) {
           // Without an Advance here a started task can still be cancelled, but only until
           // something reads it: start then cancel succeeds, start then list then cancel gets 409.
           if (t.status != "PENDING" && t.status != "RUNNING") {
             return SendFailure(res, 409, "任务状态为 " + t.status + "，不能取消");
           }
           t.status = "CANCELLED";
           SendData(res, nullptr);
         });
  OnTask(server, tasks, Method::Post, "/cda/result",
         [](Task& t, const httplib::Request&, httplib::Response& res) {
           // Advancing first lets a client commit right after start, with no read in between. A
           // second commit fails, as the status is COMMITTED by then.
           Advance(t);
           if (t.status != "FINISHED") {
             return SendFailure(res, 409, "任务状态为 " + t.status + "，没有可入库的分类结果");
           }
           t.status = "COMMITTED";
           SendData(res, nullptr);
         });
  OnTask(server, tasks, Method::Post, "/cda/task/runmode",
         [](Task& t, const httplib::Request& req, httplib::Response& res) {
           auto body = JsonObjectBody(req);
           // A missing body and a missing key both become the empty mode, which the check below
           // refuses with 400. The task's status plays no part, so the mode can change at any
           // stage.
           std::string mode = body ? body->value("runMode", "") : "";
           if (mode != "manual" && mode != "parsing" && mode != "auto") {
             return SendFailure(res, 400,
                                "不支持的运行模式: " + mode + " (可选 manual|parsing|auto)");
           }
           t.runMode = mode;
           SendData(res, TaskJson(t));
         });
  AddLockedRoute(server, Method::Post, Api("/cda/task/delete/" + kSeg + "/" + kSeg), tasks,
                 [](Tasks& tasks, const httplib::Request& req, httplib::Response& res) {
                   // Looked up here and not through OnTask, because erasing needs the list as well
                   // as the task.
                   Task* t = tasks.Find(req.matches[1], req.matches[2]);
                   if (!t)
                     return SendFailure(res, 404, "CDA 任务不存在: " + std::string(req.matches[2]));
                   // Turns the pointer into an index: for the third task t - data() is 2. After
                   // the erase t no longer refers to this task.
                   tasks.list.erase(tasks.list.begin() + (t - tasks.list.data()));
                   SendData(res, nullptr);
                 });
  // Registered last: "documents", "start" ... are not task ids.
  OnTask(server, tasks, Method::Get, "/cda/task",
         [](Task& t, const httplib::Request&, httplib::Response& res) {
           Advance(t);
           SendData(res, TaskJson(t));
         });
}

}  // namespace
}  // namespace cdatask

// The dictionary routes only read the catalog. The aiTask routes work on the store's own tasks,
// which are separate from the CT- list that TaskRoutes seeds.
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
    Json list = Json::array();
    for (const auto& c : s.store.catalog().cdaCategories) {
      // There is no 404 for an unknown category code: nothing matches and the reply is an empty
      // list.
      if (c.code != req.matches[1]) continue;
      for (const auto& [code, name] : c.types) {
        list.push_back({{"documentCode", code}, {"documentName", name}, {"categoryCode", c.code}});
      }
    }
    SendData(res, list);
  });
  server.Get(std::string(kApi) + "/aiTask/get/([^/]+)/([^/]+)",
             [&s](const httplib::Request& req, httplib::Response& res) {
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
                // The store decides whether a commit is allowed; whatever its reason for refusing,
                // the client gets 400 with the store's message.
                if (auto st = s.store.CommitTask(req.matches[1], req.matches[2]); !st) {
                  return SendFailure(res, 400, st.error().message);
                }
                SendData(res, nullptr);
              });
  cdatask::TaskRoutes(server, s);
}

}  // namespace kelbar::sandbox
