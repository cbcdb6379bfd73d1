// Experiments of the AI laboratory: their records, training runs that
// complete after a fixed number of status reads, versions and models.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "routes/lab.h"
#include "strfmt.h"

namespace kelbar::sandbox::lab {
namespace {

// Builds the text from the stored experiment without changing it or moving training on. The header
// block is followed by one section per version in stored order, and each model becomes one list
// line inside its version's section. An experiment without versions yields the header alone.
std::string SummaryMarkdown(const Experiment& e) {
  std::string md = Fmt("# {} ({})\n\n- 课题: {}\n- 专病库: {}\n- 模型类型: {}\n- 状态: {}\n",
                       e.title, e.id, e.projectId, e.moduleId, e.modelType, e.status);
  for (const auto& v : e.versions) {
    md += Fmt("\n## 版本 {}\n\n- 状态: {}\n", v.version, v.status);
    for (const auto& m : v.models) {
      // Only a model whose best flag is set gets the suffix. A model 12 at epoch 30 with AUC 0.91
      // reads "模型 12: epoch 30, AUC 0.91", followed by " (最佳)" if it is the marked one.
      md += Fmt("- 模型 {}: epoch {}, AUC {}{}\n", m.modelId, m.epoch, m.auc,
                m.best ? " (最佳)" : "");
    }
  }
  return md;
}

// Writes experiment data as the root's attributes and first elements, then one self-closing model
// element per model. The caller picks the version, so this works for any status, and a version
// without models still gives a complete document with an empty model part.
std::string ReproduceXml(const Experiment& e, const Version& v) {
  std::string xml = Fmt(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<reproducePackage experimentId=\"{}\" "
      "version=\"{}\">\n  <title>{}</title>\n  <module>{}</module>\n  <modelType>{}</modelType>\n",
      e.id, v.version, e.title, e.moduleId, e.modelType);
  for (const auto& m : v.models) {
    xml += Fmt("  <model id=\"{}\" epoch=\"{}\" auc=\"{}\" best=\"{}\"/>\n", m.modelId, m.epoch,
               m.auc, m.best ? "true" : "false");
  }
  return xml + "</reproducePackage>";
}

void ExperimentRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  AddLockedRoute(server, Method::Get, kExp + "list/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Json list = Json::array();
                   for (const auto& e : l.experiments) {
                     // The module must equal the path segment exactly, while title, project and
                     // status go through Contains against the query parameters. An experiment has
                     // to pass all four tests to be listed.
                     if (e.moduleId != req.matches[1] || !Contains(e.title, Param(req, "title")) ||
                         !Contains(e.projectId, Param(req, "projectId")) ||
                         !Contains(e.status, Param(req, "status"))) {
                       continue;
                     }
                     list.push_back(ExperimentJson(e));
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(
      server, Method::Get, kExp + "byProject/" + kSeg, lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        Json list = Json::array();
        for (const auto& e : l.experiments) {
          // The project is compared exactly here, unlike in the list route, where projectId is one
          // of the Contains filters.
          if (e.projectId == req.matches[1] && Contains(e.modelType, Param(req, "modelType"))) {
            list.push_back(ExperimentJson(e));
          }
        }
        SendData(res, list);
      });
  AddLockedRoute(server, Method::Get, kExp + "detail/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   // ExperimentOr404 has already written the failure reply when it returns
                   // nullptr, so nothing more may be sent in that case. The other handlers return
                   // early for the same reason.
                   if (Experiment* e = ExperimentOr404(l, req.matches[1], res))
                     SendData(res, ExperimentJson(*e));
                 });
  AddLockedRoute(server, Method::Post, kExp + "save", lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   auto body = JsonObjectBody(req);
                   if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
                   std::string id = Text(*body, "experimentId");
                   // An empty or absent id means create and a known id means update. An id that is
                   // given but unknown is refused, so a caller can't create an experiment under an
                   // id of its own choosing.
                   Experiment* e = id.empty() ? nullptr : l.FindExperiment(id);
                   if (!id.empty() && !e) return SendFailure(res, 404, "实验不存在: " + id);
                   if (!e) {
                     // The module is checked and stored only on creation. An update ignores
                     // moduleId, so an experiment stays in the module it was created in.
                     std::string module = Text(*body, "moduleId");
                     if (!l.store.FindModule(module))
                       return SendFailure(res, 400, "专病库不存在: " + module);
                     if (Text(*body, "title").empty())
                       return SendFailure(res, 400, "实验标题不能为空");
                     // The counter advances only after the checks above, so a refused request uses
                     // up no number. With nextExperiment at 7 the id is EXP-007 and the next one
                     // will be EXP-008. The title starts empty and is filled by the field loop
                     // below.
                     l.experiments.push_back({Fmt("EXP-{:03}", l.nextExperiment++),
                                              "",
                                              module,
                                              "",
                                              "classification",
                                              "",
                                              "TO_TRAIN",
                                              "demo",
                                              l.Now(),
                                              {}});
                     // The pointer is taken after the append so that it refers to the stored
                     // element, which the rest of the handler then fills for both the create and
                     // the update case.
                     e = &l.experiments.back();
                     // The default code is derived from the id, such as model-EXP-007. It is set
                     // before the field loop so that a modelCode in the body can still replace it.
                     e->modelCode = Fmt("model-{}", e->id);
                   }
                   // Pairs each body key with the member it sets, so a further editable text field
                   // needs only one more entry. Status is not among them: it changes through the
                   // training routes.
                   for (auto [key, field] : {std::pair{"title", &Experiment::title},
                                             {"projectId", &Experiment::projectId},
                                             {"modelType", &Experiment::modelType},
                                             {"modelCode", &Experiment::modelCode}}) {
                     // An absent, null or empty value leaves the field as it was. A partial update
                     // therefore keeps the other fields, and a field can't be blanked through this
                     // route.
                     if (auto t = Text(*body, key); !t.empty()) e->*field = t;
                   }
                   SendData(res, ExperimentJson(*e));
                 });
  AddLockedRoute(server, Method::Post, kExp + "delete/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Experiment* e = ExperimentOr404(l, req.matches[1], res);
                   if (!e) return;
                   if (e->status == "TRAINING")
                     return SendFailure(res, 400, "训练进行中，无法删除");
                   // The id is copied because e points into the container that is about to be
                   // erased from. Erasing shifts elements, so comparing against e->id inside the
                   // predicate would read a moving target.
                   std::string id = e->id;
                   std::erase_if(l.experiments, [&](const Experiment& x) { return x.id == id; });
                   SendData(res, true);
                 });
}

// Starts a new version (train-start, retrain).
void StartTraining(Lab& l, Experiment& e, const httplib::Request& req, httplib::Response& res,
                   bool retrain) {
  // Applies to start and retrain alike and keeps an experiment to one running training at a time.
  // The stop route depends on that when it takes the last version as the running one.
  if (e.status == "TRAINING") return SendFailure(res, 400, "训练进行中");
  // A plain start is for experiments that have not trained yet or whose run ended in ERROR, which
  // includes stopped runs. A retrain skips this test and so also works from any other state except
  // TRAINING.
  if (!retrain && e.status != "TO_TRAIN" && e.status != "ERROR") {
    return SendFailure(res, 400, "仅 TO_TRAIN/ERROR 状态可启动训练，当前: " + e.status);
  }
  std::string host = Param(req, "dhInstanceId");
  // Without a host parameter the first instance is used, which requires the laboratory to hold at
  // least one. A named host must exist.
  if (host.empty()) host = l.instances.front().id;
  if (!l.FindInstance(host)) return SendFailure(res, 400, "算力主机实例不存在: " + host);
  // Numbering continues from the version appended last: with versions 1 and 2 the new one is 3,
  // and the first is 1.
  int number = e.versions.empty() ? 1 : e.versions.back().version + 1;
  // newVersion counts only for a plain start; a retrain ignores it and keeps the number computed
  // above. Text that is not a number, such as "abc", becomes 0 through atoi and is refused below.
  if (std::string wanted = Param(req, "newVersion"); !retrain && !wanted.empty()) {
    number = std::atoi(wanted.c_str());
    for (const auto& v : e.versions) {
      if (v.version == number && v.released) return SendFailure(res, 400, "已发布版本禁止重新训练");
    }
    if (number <= 0) return SendFailure(res, 400, "版本号无效: " + wanted);
    // Runs after every check, so a refused request leaves the versions untouched. Reusing the
    // number of an unreleased version replaces it: with versions 1 and 2, newVersion=1 drops the
    // old 1 and the list becomes 2, 1.
    std::erase_if(e.versions, [&](const Version& v) { return v.version == number; });
  }
  Version v;
  v.version = number;
  v.status = "TRAINING";
  // The number of status reads still to come, taken from the laboratory's setting when training
  // starts. The version status route uses it up through ReadVersion; no clock is involved.
  v.pollsLeft = l.trainPolls;
  v.dhInstanceId = host;
  v.startTime = l.Now();
  e.versions.push_back(v);
  // Experiment and version enter TRAINING together. The version is appended first, so a TRAINING
  // experiment has a last version to act on.
  e.status = "TRAINING";
  SendData(res, VersionJson(e, e.versions.back()));
}

void TrainingRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  // Both routes share one handler body. The flag is captured by value because the handler runs
  // long after the loop variable is gone.
  for (bool retrain : {false, true}) {
    AddLockedRoute(server, Method::Post, kExp + (retrain ? "retrain/" : "train/start/") + kSeg, lab,
                   [retrain](Lab& l, const httplib::Request& req, httplib::Response& res) {
                     if (Experiment* e = ExperimentOr404(l, req.matches[1], res)) {
                       StartTraining(l, *e, req, res, retrain);
                     }
                   });
  }
  AddLockedRoute(
      server, Method::Get, kExp + "train/specs/" + kSeg, lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        // The experiment is looked up only to answer 404 for an unknown id; the specs are the same
        // for all experiments.
        if (!ExperimentOr404(l, req.matches[1], res)) return;
        SendData(res,
                 Json::array(
                     {{{"specCode", "gpu-a100-1"}, {"gpu", "1×A100 40G"}, {"pricePerHour", 18.5}},
                      {{"specCode", "gpu-v100-2"}, {"gpu", "2×V100 32G"}, {"pricePerHour", 22}}}));
      });
  AddLockedRoute(
      server, Method::Get, kExp + "train/instances/" + kSeg, lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        if (!ExperimentOr404(l, req.matches[1], res)) return;
        Json list = Json::array();
        for (const auto& i : l.instances) {
          list.push_back(
              {{"dhInstanceId", i.id}, {"name", i.name}, {"spec", i.spec}, {"status", "RUNNING"}});
        }
        SendData(res, list);
      });
  AddLockedRoute(server, Method::Post, kExp + "train/stop/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Experiment* e = ExperimentOr404(l, req.matches[1], res);
                   if (!e) return;
                   if (e->status != "TRAINING")
                     return SendFailure(res, 400, "当前没有进行中的训练");
                   // StartTraining appends the version just before it sets TRAINING, so the last
                   // version is the one being stopped.
                   Version& v = e->versions.back();
                   v.status = "STOPPED";
                   v.endTime = l.Now();
                   // The version records STOPPED, but the experiment becomes ERROR, one of the two
                   // states from which train/start accepts a new run.
                   e->status = "ERROR";
                   SendData(res, VersionJson(*e, v));
                 });
}

void VersionRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  AddLockedRoute(server, Method::Get, kExp + "version/list/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Experiment* e = ExperimentOr404(l, req.matches[1], res);
                   if (!e) return;
                   Json list = Json::array();
                   // Lists the versions as stored without calling ReadVersion, so polling this
                   // route doesn't bring a training closer to its end.
                   for (const auto& v : e->versions) list.push_back(VersionJson(*e, v));
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Get, kExp + "version/metrics/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Experiment* e = ExperimentOr404(l, req.matches[1], res);
                   if (!e) return;
                   if (Version* v = VersionOf(*e, Param(req, "version"), res))
                     SendData(res, MetricsJson(*e, *v));
                 });
  AddLockedRoute(server, Method::Get, kExp + "version/bestmodel/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Experiment* e = ExperimentOr404(l, req.matches[1], res);
                   if (!e) return;
                   Version* v = VersionOf(*e, Param(req, "version"), res);
                   if (!v) return;
                   // Stops at the first model marked best. A version without one, for instance
                   // because it has no models yet, is answered with null data and not with a
                   // failure.
                   for (const auto& m : v->models) {
                     if (m.best) return SendData(res, ModelJson(m));
                   }
                   SendData(res, nullptr);
                 });
  // The status read that moves training on.
  AddLockedRoute(server, Method::Get, kExp + "version/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Experiment* e = ExperimentOr404(l, req.matches[1], res);
                   if (!e) return;
                   Version* v = VersionOf(*e, Param(req, "version"), res);
                   if (!v) return;
                   // The step comes before the reply is built, so the caller sees the state that
                   // results from its own read.
                   l.ReadVersion(*e, *v);
                   SendData(res, VersionJson(*e, *v));
                 });
  AddLockedRoute(server, Method::Get, kExp + "model/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Experiment* e = ExperimentOr404(l, req.matches[1], res);
                   if (!e) return;
                   Version* v = VersionOf(*e, Param(req, "version"), res);
                   if (!v) return;
                   Json list = Json::array();
                   for (const auto& m : v->models) list.push_back(ModelJson(m));
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Post, kExp + "model/markbest", lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   auto body = JsonObjectBody(req);
                   if (!body || !body->contains("modelId"))
                     return SendFailure(res, 400, "缺少 modelId");
                   // Text turns a JSON number into its digits, so 12 and "12" in the body both
                   // match model 12 in the comparison below.
                   std::string id = Text(*body, "modelId");
                   // The request names only the model, so the search runs through all experiments
                   // and versions and stops at the first match.
                   for (auto& e : l.experiments) {
                     for (auto& v : e.versions) {
                       for (auto& m : v.models) {
                         if (std::to_string(m.modelId) != id) continue;
                         // Clearing every flag in the version before setting one leaves exactly
                         // one best model there. Other versions of the same experiment keep their
                         // own marks.
                         for (auto& other : v.models) other.best = false;
                         m.best = true;
                         return SendData(res, ModelJson(m));
                       }
                     }
                   }
                   SendFailure(res, 404, "模型不存在: " + id);
                 });
  AddLockedRoute(server, Method::Get, kExp + "summary-md/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   if (Experiment* e = ExperimentOr404(l, req.matches[1], res))
                     SendData(res, SummaryMarkdown(*e));
                 });
  AddLockedRoute(server, Method::Post, kExp + "reproduce-package-xml/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   // A success here is a bare XML document and not the data reply of the other
                   // routes, and errors go out through SendHttpError, which is why ExperimentOr404
                   // isn't used.
                   Experiment* e = l.FindExperiment(req.matches[1]);
                   if (!e) return SendHttpError(res, 404, "实验不存在");
                   // Walks backwards to find the completed version appended last. With 1 and 2
                   // COMPLETED and 3 STOPPED, version 2 is packaged.
                   for (auto v = e->versions.rbegin(); v != e->versions.rend(); ++v) {
                     if (v->status == "COMPLETED")
                       return res.set_content(ReproduceXml(*e, *v), "application/xml");
                   }
                   SendHttpError(res, 404, "实验没有已完成的版本");
                 });
}

}  // namespace

void AddExperimentRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  ExperimentRoutes(server, lab);
  TrainingRoutes(server, lab);
  VersionRoutes(server, lab);
}

}  // namespace kelbar::sandbox::lab
