// Inference of the AI laboratory: the team's models, batch inference whose
// runs move from running to succeeded as they are read, history,
// statistics, tasks and host allocations.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "routes/lab.h"
#include "strfmt.h"

namespace kelbar::sandbox::lab {
namespace {

const std::string kInfer = std::string(kApi) + "/aimodel/infer/";

// A positive integer parameter; def otherwise.
int PositiveParam(const httplib::Request& req, const std::string& key, int def) {
  // atoi gives 0 for absent or non-numeric text, so "", "abc", "0" and "-3" all fall back to def,
  // while "2x" counts as 2. Callers can rely on page and size being at least 1.
  int v = std::atoi(Param(req, key).c_str());
  return v > 0 ? v : def;
}

// The asset ids a whole-module batch analyses: the module's first few.
std::vector<std::string> ModuleAssets(const Store& store, const std::string& moduleId,
                                      const std::string& assetType) {
  // Goes through the patients in catalogue order, so the same module and type give the same assets
  // as long as the catalogue is unchanged.
  std::vector<std::string> out;
  for (const auto& p : store.catalog().patients) {
    if (!p.modules.contains(moduleId)) continue;
    if (assetType == "dicom") {
      for (const auto& s : p.studies) out.push_back(s.uid);
    } else if (assetType == "pathology") {
      for (const auto& s : p.slides) out.push_back(s.id);
    } else {
      // Image and video ids are made up from the patient's index, one per patient: index 7 gives
      // IMG-7-1 or VID-7-1.
      out.push_back(Fmt("{}-{}-1", assetType == "image" ? "IMG" : "VID", p.index));
    }
    // Tested once per patient, so one with several studies or slides can push the list past three.
    // With two ids collected and four more from the next patient there are six, and the resize
    // below keeps the first three.
    if (out.size() >= 3) break;
  }
  if (out.size() > 3) out.resize(3);
  return out;
}

// Accepts an item as a plain string or as an object carrying its id under one of several keys.
// Anything else is kept as its JSON text, so the number 42 becomes "42" and each item still yields
// an id.
std::string ItemId(const nlohmann::json& item) {
  if (item.is_string()) return item.get<std::string>();
  if (item.is_object()) {
    // The order is the precedence: an object with both assetId and id is known by its assetId. A
    // key whose value isn't a string is passed over.
    for (const char* key : {"assetId", "studyInstanceUid", "studyUid", "slideId", "id"}) {
      if (item.contains(key) && item[key].is_string()) return item[key].get<std::string>();
    }
  }
  return item.dump();
}

// The linear predictor of a model for a set of features: each numeric
// feature weighted by a value its name maps to, each text feature by its
// name and value.

void CatalogueRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  AddLockedRoute(server, Method::Get, kInfer + "models", lab,
                 [](Lab& l, const httplib::Request&, httplib::Response& res) {
                   Json list = Json::array();
                   // The team's releases come first and follow the laboratory's state; the two
                   // imaging models after them are fixed entries that also name the asset types
                   // they take.
                   for (const auto& r : l.releases) {
                     list.push_back({{"modelCode", r.modelCode},
                                     {"modelName", r.title},
                                     {"modelType", r.modelType},
                                     {"version", r.version},
                                     {"source", "deep-learning"}});
                   }
                   list.push_back({{"modelCode", "lung-nodule-det"},
                                   {"modelName", "肺结节检测"},
                                   {"modelType", "detection"},
                                   {"version", 3},
                                   {"source", "imaging"},
                                   {"assetTypes", {"dicom"}}});
                   list.push_back({{"modelCode", "path-tumor-seg"},
                                   {"modelName", "病理肿瘤区域分割"},
                                   {"modelType", "segmentation"},
                                   {"version", 2},
                                   {"source", "imaging"},
                                   {"assetTypes", {"pathology"}}});
                   SendData(res, list);
                 });
  AddLockedRoute(
      server, Method::Post, kInfer + "image/batch/" + kSeg, lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        std::string type = req.matches[1];
        // The same four types are the keys of the statistics route, so a type added here needs
        // adding there for its runs to be counted.
        if (type != "dicom" && type != "pathology" && type != "image" && type != "video") {
          return SendFailure(res, 400, "不支持的资产类型: " + type);
        }
        std::string module = Param(req, "moduleId");
        if (!l.store.FindModule(module)) return SendFailure(res, 404, "专病库不存在: " + module);
        std::string host = Param(req, "dhInstanceId");
        // The host has to be named: this route doesn't fall back to the first instance as the
        // start of a training does.
        if (!l.FindInstance(host)) return SendFailure(res, 400, "主机实例不存在: " + host);
        auto body = JsonObjectBody(req);
        if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
        std::string model = body->value("modelCode", "");
        if (!l.KnownModel(model)) return SendFailure(res, 404, "模型不存在或未发布: " + model);
        std::vector<std::string> assets;
        if (body->contains("items") && (*body)["items"].is_array()) {
          for (const auto& item : (*body)["items"]) assets.push_back(ItemId(item));
        }
        // Absent, non-array and empty items all lead here, so a request that lists nothing
        // analyses the module's sample of at most three assets.
        if (assets.empty()) assets = ModuleAssets(l.store, module, type);
        // Numbers are taken only once all checks have passed: with nextTask at 7 the task is
        // T0007. The mode defaults to incremental, and versionNo is kept as JSON text, so the
        // number 3 is stored as "3".
        Task t{Fmt("T{:04}", l.nextTask++),
               module,
               type,
               model,
               body->value("mode", "incremental"),
               body->contains("versionNo") ? (*body)["versionNo"].dump() : "",
               host,
               l.Now(),
               {}};
        for (const auto& asset : assets) {
          // Each asset gets its own run, which carries the task's id and creation time, so a batch
          // shares one timestamp. It starts as running with trainPolls, the same setting that
          // governs how long a training lasts.
          Run r{Fmt("run-{:05}", l.nextRun++),
                t.taskId,
                module,
                type,
                asset,
                model,
                "running",
                t.createTime,
                l.trainPolls};
          t.runIds.push_back(r.runId);
          l.runs.push_back(r);
        }
        // The task is stored after the loop because the list receives a copy, which must already
        // hold all its run ids. A module without matching assets gives a task with no runs and a
        // total of 0.
        l.tasks.push_back(t);
        SendData(res, {{"taskId", t.taskId}, {"runIds", t.runIds}, {"total", t.runIds.size()}});
      });
  // History: a list, newest first; each read moves the listed runs on.
  AddLockedRoute(server, Method::Get, kInfer + "history", lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string keyword = Param(req, "keyword");
                   std::vector<Run*> hits;
                   // New runs are appended, so walking backwards gives newest first. The pointers
                   // collected here stay usable because no run is added or removed before the
                   // reply is built.
                   for (auto it = l.runs.rbegin(); it != l.runs.rend(); ++it) {
                     Run& r = *it;
                     // Filtering comes before any ReadRun, so status is compared with what was
                     // stored before this request.
                     if (!Contains(r.taskId, Param(req, "taskId")) ||
                         !Contains(r.assetType, Param(req, "assetType")) ||
                         !Contains(r.modelCode, Param(req, "modelCode")) ||
                         !Contains(r.status, Param(req, "status"))) {
                       continue;
                     }
                     // A keyword has to equal the run id in full, but for the asset id and model
                     // code it goes through Contains. One match of the three is enough.
                     if (!keyword.empty() && r.runId != keyword && !Contains(r.assetId, keyword) &&
                         !Contains(r.modelCode, keyword)) {
                       continue;
                     }
                     hits.push_back(&r);
                   }
                   int page = PositiveParam(req, "page", 1),
                       size = PositiveParam(req, "pageSize", 20);
                   Json list = Json::array();
                   // Page 2 with size 20 starts at index 20 and ends after 20 entries or at the
                   // last hit. A page past the end gives an empty list.
                   for (size_t i = static_cast<size_t>((page - 1) * size);
                        i < hits.size() && list.size() < static_cast<size_t>(size); ++i) {
                     // Only runs on the requested page are moved on, before they are written out;
                     // hits on other pages keep their state.
                     l.ReadRun(*hits[i]);
                     list.push_back(RunJson(*hits[i]));
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Get, kInfer + "statistics/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string module = req.matches[1];
                   if (!l.store.FindModule(module))
                     return SendFailure(res, 404, "专病库不存在: " + module);
                   Json stats = Json::object();
                   Json total = {{"total", 0}, {"running", 0}, {"succeeded", 0}, {"failed", 0}};
                   for (const char* type : {"dicom", "pathology", "image", "video"}) {
                     Json s = {{"total", 0}, {"running", 0}, {"succeeded", 0}, {"failed", 0}};
                     for (const auto& r : l.runs) {
                       if (r.moduleId != module || r.assetType != type) continue;
                       // Counts the run in its type's object and in the overall one. The status
                       // serves as the key, so each status a run can take needs a starting 0 in
                       // both objects: reading a missing key as int would throw. Runs are only
                       // counted here, not moved on.
                       for (Json* j : {&s, &total}) {
                         (*j)["total"] = (*j)["total"].get<int>() + 1;
                         (*j)[r.status] = (*j)[r.status].get<int>() + 1;
                       }
                     }
                     stats[type] = s;
                   }
                   stats["total"] = total;
                   SendData(res, stats);
                 });
  // Tasks: a page object, newest first; each read moves the runs of the listed tasks on.
  AddLockedRoute(
      server, Method::Get, kInfer + "image/tasks/" + kSeg, lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        std::string module = req.matches[1];
        if (!l.store.FindModule(module)) return SendFailure(res, 404, "专病库不存在: " + module);
        std::vector<const Task*> hits;
        for (auto it = l.tasks.rbegin(); it != l.tasks.rend(); ++it) {
          // The task's status is asked for through TaskStatus during filtering, before this
          // request moves any runs.
          if (it->moduleId != module || !Contains(it->assetType, Param(req, "assetType")) ||
              !Contains(it->modelCode, Param(req, "modelCode")) ||
              !Contains(l.TaskStatus(*it), Param(req, "status"))) {
            continue;
          }
          hits.push_back(&*it);
        }
        int page = PositiveParam(req, "page", 1), size = PositiveParam(req, "pageSize", 20);
        Json records = Json::array();
        for (size_t i = static_cast<size_t>((page - 1) * size);
             i < hits.size() && records.size() < static_cast<size_t>(size); ++i) {
          // The runs of a listed task are moved on before TaskJson is called, so the record is
          // built from their new states.
          for (auto& r : l.runs) {
            if (r.taskId == hits[i]->taskId) l.ReadRun(r);
          }
          records.push_back(TaskJson(l, *hits[i]));
        }
        // total counts all matching tasks and not just this page: 45 hits with page 3 and size 20
        // give 5 records and a total of 45. page and pageSize return the values in effect,
        // defaults included.
        SendData(
            res,
            {{"records", records}, {"total", hits.size()}, {"page", page}, {"pageSize", size}});
      });
}

void AllocationRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  AddLockedRoute(server, Method::Get, kInfer + "allocations/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Json list = Json::array();
                   for (const auto& a : l.allocations) {
                     // The module isn't looked up here, so an unknown one gets an empty list where
                     // the POST below answers 404.
                     if (a.moduleId == req.matches[1]) list.push_back(AllocationJson(a));
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(
      server, Method::Post, kInfer + "allocations/" + kSeg, lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        std::string module = req.matches[1];
        if (!l.store.FindModule(module)) return SendFailure(res, 404, "专病库不存在: " + module);
        auto body = JsonObjectBody(req);
        if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
        std::string host = body->value("dhInstanceId", "");
        if (!l.FindInstance(host)) return SendFailure(res, 400, "主机实例不存在: " + host);
        // An id that is absent, empty or not a string means create.
        std::string id = body->contains("id") && (*body)["id"].is_string()
                             ? (*body)["id"].get<std::string>()
                             : "";
        Allocation* a = nullptr;
        for (auto& x : l.allocations) {
          // The module has to match as well, so an allocation can't be changed through another
          // module's path; such an id is answered with 404.
          if (!id.empty() && x.id == id && x.moduleId == module) a = &x;
        }
        if (!id.empty() && !a) return SendFailure(res, 404, "主机分配不存在: " + id);
        if (!a) {
          // A new allocation starts with an empty remark and one GPU, and the optional fields
          // below then overwrite these. With nextAllocation at 3 the id is AL-003.
          l.allocations.push_back({Fmt("AL-{:03}", l.nextAllocation++), module, host, "", 1});
          a = &l.allocations.back();
        }
        a->dhInstanceId = host;
        // An absent or non-numeric count keeps the current value, which is 1 for a new allocation.
        // A fraction is cut to an integer, so 2.5 becomes 2.
        if (body->contains("gpuCount") && (*body)["gpuCount"].is_number())
          a->gpuCount = (*body)["gpuCount"].get<int>();
        // An empty string is stored too, so a remark can be cleared, unlike the text fields of an
        // experiment's save.
        if (body->contains("remark") && (*body)["remark"].is_string())
          a->remark = (*body)["remark"].get<std::string>();
        SendData(res, AllocationJson(*a));
      });
  AddLockedRoute(server, Method::Post, kInfer + "allocations/" + kSeg + "/" + kSeg + "/delete", lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string module = req.matches[1], id = req.matches[2];
                   // Removal and existence check are one step: the number of erased entries tells
                   // whether the pair of module and id existed, and 0 becomes the 404.
                   auto n = std::erase_if(l.allocations, [&](const Allocation& a) {
                     return a.moduleId == module && a.id == id;
                   });
                   if (n == 0) return SendFailure(res, 404, "主机分配不存在: " + id);
                   SendData(res, true);
                 });
}

}  // namespace

void AddInferRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  CatalogueRoutes(server, lab);
  AllocationRoutes(server, lab);
}

}  // namespace kelbar::sandbox::lab
