// The AI laboratory: projects, papers, experiments, training, versions,
// models and releases (here); inference and predictions in
// lab_infer.cpp. One Lab holds the state of both.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "state/lab_state.h"
#include "strfmt.h"

namespace kelbar::sandbox::lab::trial {
namespace {

const std::string kProject = std::string(kApi) + "/project/";
const std::string kExp = std::string(kApi) + "/experiment/";

std::string Text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

Experiment* ExperimentOr404(Lab& lab, const std::string& id, httplib::Response& res) {
  Experiment* e = lab.FindExperiment(id);
  if (!e) SendFailure(res, 404, "实验不存在: " + id);
  return e;
}

// The version named by ?version=, else the newest one.
Version* VersionOf(Experiment& e, const std::string& number, httplib::Response& res) {
  if (e.versions.empty()) {
    SendFailure(res, 404, "实验尚未训练: " + e.id);
    return nullptr;
  }
  if (number.empty()) return &e.versions.back();
  for (auto& v : e.versions) {
    if (std::to_string(v.version) == number) return &v;
  }
  SendFailure(res, 404, Fmt("版本不存在: {} v{}", e.id, number));
  return nullptr;
}

std::string SummaryMarkdown(const Experiment& e) {
  std::string md = Fmt("# {} ({})\n\n- 课题: {}\n- 专病库: {}\n- 模型类型: {}\n- 状态: {}\n",
                       e.title, e.id, e.projectId, e.moduleId, e.modelType, e.status);
  for (const auto& v : e.versions) {
    md += Fmt("\n## 版本 {}\n\n- 状态: {}\n", v.version, v.status);
    for (const auto& m : v.models) {
      md += Fmt("- 模型 {}: epoch {}, AUC {}{}\n", m.modelId, m.epoch, m.auc,
                m.best ? " (最佳)" : "");
    }
  }
  return md;
}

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

void ProjectRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  On(server, "GET", kProject + "detail/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Project* p = l.FindProject(req.matches[1]);
       if (!p) return SendFailure(res, 404, "课题不存在: " + std::string(req.matches[1]));
       SendData(res, ProjectJson(*p));
     });
  On(server, "POST", kProject + "save", lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       auto body = JsonObjectBody(req);
       if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
       std::string id = Text(*body, "projectId");
       Project* p = id.empty() ? nullptr : l.FindProject(id);
       if (!id.empty() && !p) return SendFailure(res, 404, "课题不存在: " + id);
       if (!p) {
         if (Text(*body, "title").empty()) return SendFailure(res, 400, "课题名称不能为空");
         l.projects.push_back({Fmt("PRJ-{:03}", l.nextProject++), "", "DRAFT", "RESEARCH",
                               "INSTITUTIONAL", "demo", l.Now(), ""});
         p = &l.projects.back();
       }
       if (auto t = Text(*body, "title"); !t.empty()) p->title = t;
       if (auto t = Text(*body, "projectType"); !t.empty()) p->projectType = t;
       if (auto t = Text(*body, "projectLevel"); !t.empty()) p->projectLevel = t;
       if (auto t = Text(*body, "description"); !t.empty()) p->description = t;
       SendData(res, ProjectJson(*p));
     });
  On(server, "POST", kProject + "delete/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       std::string id = req.matches[1];
       if (!l.FindProject(id)) return SendFailure(res, 404, "课题不存在: " + id);
       for (const auto& e : l.experiments) {
         if (e.projectId == id) return SendFailure(res, 400, "课题下仍有实验，无法删除");
       }
       std::erase_if(l.projects, [&](const Project& p) { return p.id == id; });
       SendData(res, true);
     });
  On(server, "POST", kProject + "status/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Project* p = l.FindProject(req.matches[1]);
       if (!p) return SendFailure(res, 404, "课题不存在: " + std::string(req.matches[1]));
       std::string status = Param(req, "status");
       if (status.empty()) return SendFailure(res, 400, "目标状态不能为空");
       p->status = status;
       SendData(res, ProjectJson(*p));
     });
  On(server, "GET", kProject + "options", lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Json list = Json::array();
       for (const auto& p : l.projects) {
         if (!Contains(p.status, Param(req, "status")) ||
             !Contains(p.projectType, Param(req, "projectType")) ||
             !Contains(p.projectLevel, Param(req, "projectLevel"))) {
           continue;
         }
         list.push_back({{"value", p.id}, {"label", p.title}, {"status", p.status}});
       }
       SendData(res, list);
     });
  On(server, "GET", kProject + "summary/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       std::string id = req.matches[1];
       Project* p = l.FindProject(id);
       if (!p) return SendFailure(res, 404, "课题不存在: " + id);
       int experiments = 0, versions = 0, released = 0, papers = 0;
       for (const auto& e : l.experiments) {
         if (e.projectId != id) continue;
         ++experiments;
         versions += static_cast<int>(e.versions.size());
         for (const auto& v : e.versions) released += v.released ? 1 : 0;
       }
       for (const auto& pa : l.papers) papers += pa.projectId == id ? 1 : 0;
       SendData(res, {{"projectId", id},
                      {"title", p->title},
                      {"experimentCount", experiments},
                      {"versionCount", versions},
                      {"releasedCount", released},
                      {"paperCount", papers}});
     });
  On(server, "GET", kProject + "resource-summary", lab,
     [](Lab& l, const httplib::Request&, httplib::Response& res) {
       Json hosts = Json::array();
       for (const auto& i : l.instances) {
         hosts.push_back({{"dhInstanceId", i.id}, {"name", i.name}, {"spec", i.spec}});
       }
       SendData(res, {{"projectCount", l.projects.size()},
                      {"experimentCount", l.experiments.size()},
                      {"gpuHoursThisMonth", 42.5},
                      {"instances", hosts}});
     });
  On(server, "GET", kProject + "summary-md/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Project* p = l.FindProject(req.matches[1]);
       if (!p) return SendFailure(res, 404, "课题不存在: " + std::string(req.matches[1]));
       std::string md = Fmt("# {}\n\n{}\n\n## 实验\n\n", p->title, p->description);
       for (const auto& e : l.experiments) {
         if (e.projectId == p->id) md += Fmt("- {} {} ({})\n", e.id, e.title, e.status);
       }
       SendData(res, md);
     });
  On(server, "GET", kProject + "experiment-feed", lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       int current = std::max(1, std::atoi(Param(req, "current").c_str()));
       int size = std::max(1, std::atoi(Param(req, "size").c_str()));
       std::vector<std::pair<std::string, Json>> feed;
       for (const auto& e : l.experiments) {
         for (const auto& v : e.versions) {
           feed.push_back({v.startTime,
                           {{"experimentId", e.id},
                            {"title", e.title},
                            {"version", v.version},
                            {"status", v.status},
                            {"trainTime", v.startTime}}});
         }
       }
       std::stable_sort(feed.begin(), feed.end(),
                        [](const auto& a, const auto& b) { return a.first > b.first; });
       Json records = Json::array();
       for (size_t i = static_cast<size_t>((current - 1) * size);
            i < feed.size() && records.size() < static_cast<size_t>(size); ++i) {
         records.push_back(feed[i].second);
       }
       SendData(
           res,
           {{"records", records}, {"total", feed.size()}, {"current", current}, {"size", size}});
     });
}

void ExperimentRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  On(server, "GET", kExp + "list/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Json list = Json::array();
       for (const auto& e : l.experiments) {
         if (e.moduleId != req.matches[1] || !Contains(e.title, Param(req, "title")) ||
             !Contains(e.projectId, Param(req, "projectId")) ||
             !Contains(e.status, Param(req, "status"))) {
           continue;
         }
         list.push_back(ExperimentJson(e));
       }
       SendData(res, list);
     });
  On(server, "GET", kExp + "byProject/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Json list = Json::array();
       for (const auto& e : l.experiments) {
         if (e.projectId == req.matches[1] && Contains(e.modelType, Param(req, "modelType"))) {
           list.push_back(ExperimentJson(e));
         }
       }
       SendData(res, list);
     });
  On(server, "GET", kExp + "detail/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       if (Experiment* e = ExperimentOr404(l, req.matches[1], res))
         SendData(res, ExperimentJson(*e));
     });
  On(server, "POST", kExp + "save", lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       auto body = JsonObjectBody(req);
       if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
       std::string id = Text(*body, "experimentId");
       Experiment* e = id.empty() ? nullptr : l.FindExperiment(id);
       if (!id.empty() && !e) return SendFailure(res, 404, "实验不存在: " + id);
       if (!e) {
         std::string module = Text(*body, "moduleId");
         if (!l.store.FindModule(module)) return SendFailure(res, 400, "专病库不存在: " + module);
         if (Text(*body, "title").empty()) return SendFailure(res, 400, "实验标题不能为空");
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
         e = &l.experiments.back();
         e->modelCode = Fmt("model-{}", e->id);
       }
       for (auto [key, field] : {std::pair{"title", &Experiment::title},
                                 {"projectId", &Experiment::projectId},
                                 {"modelType", &Experiment::modelType},
                                 {"modelCode", &Experiment::modelCode}}) {
         if (auto t = Text(*body, key); !t.empty()) e->*field = t;
       }
       SendData(res, ExperimentJson(*e));
     });
  On(server, "POST", kExp + "delete/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = ExperimentOr404(l, req.matches[1], res);
       if (!e) return;
       if (e->status == "TRAINING") return SendFailure(res, 400, "训练进行中，无法删除");
       std::string id = e->id;
       std::erase_if(l.experiments, [&](const Experiment& x) { return x.id == id; });
       SendData(res, true);
     });
}

// Starts a new version (train-start, retrain).
void StartTraining(Lab& l, Experiment& e, const httplib::Request& req, httplib::Response& res,
                   bool retrain) {
  if (e.status == "TRAINING") return SendFailure(res, 400, "训练进行中");
  if (!retrain && e.status != "TO_TRAIN" && e.status != "ERROR") {
    return SendFailure(res, 400, "仅 TO_TRAIN/ERROR 状态可启动训练，当前: " + e.status);
  }
  std::string host = Param(req, "dhInstanceId");
  if (host.empty()) host = l.instances.front().id;
  if (!l.FindInstance(host)) return SendFailure(res, 400, "算力主机实例不存在: " + host);
  int number = e.versions.empty() ? 1 : e.versions.back().version + 1;
  if (std::string wanted = Param(req, "newVersion"); !retrain && !wanted.empty()) {
    number = std::atoi(wanted.c_str());
    for (const auto& v : e.versions) {
      if (v.version == number && v.released) return SendFailure(res, 400, "已发布版本禁止重新训练");
    }
    if (number <= 0) return SendFailure(res, 400, "版本号无效: " + wanted);
    std::erase_if(e.versions, [&](const Version& v) { return v.version == number; });
  }
  Version v;
  v.version = number;
  v.status = "TRAINING";
  v.pollsLeft = l.trainPolls;
  v.dhInstanceId = host;
  v.startTime = l.Now();
  e.versions.push_back(v);
  e.status = "TRAINING";
  SendData(res, VersionJson(e, e.versions.back()));
}

void TrainingRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  for (bool retrain : {false, true}) {
    On(server, "POST", kExp + (retrain ? "retrain/" : "train/start/") + kSeg, lab,
       [retrain](Lab& l, const httplib::Request& req, httplib::Response& res) {
         if (Experiment* e = ExperimentOr404(l, req.matches[1], res)) {
           StartTraining(l, *e, req, res, retrain);
         }
       });
  }
  On(server, "GET", kExp + "train/specs/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       if (!ExperimentOr404(l, req.matches[1], res)) return;
       SendData(res,
                Json::array(
                    {{{"specCode", "gpu-a100-1"}, {"gpu", "1×A100 40G"}, {"pricePerHour", 18.5}},
                     {{"specCode", "gpu-v100-2"}, {"gpu", "2×V100 32G"}, {"pricePerHour", 22}}}));
     });
  On(server, "GET", kExp + "train/instances/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       if (!ExperimentOr404(l, req.matches[1], res)) return;
       Json list = Json::array();
       for (const auto& i : l.instances) {
         list.push_back(
             {{"dhInstanceId", i.id}, {"name", i.name}, {"spec", i.spec}, {"status", "RUNNING"}});
       }
       SendData(res, list);
     });
  On(server, "POST", kExp + "train/stop/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = ExperimentOr404(l, req.matches[1], res);
       if (!e) return;
       if (e->status != "TRAINING") return SendFailure(res, 400, "当前没有进行中的训练");
       Version& v = e->versions.back();
       v.status = "STOPPED";
       v.endTime = l.Now();
       e->status = "ERROR";
       SendData(res, VersionJson(*e, v));
     });
}

void VersionRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  On(server, "GET", kExp + "version/list/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = ExperimentOr404(l, req.matches[1], res);
       if (!e) return;
       Json list = Json::array();
       for (const auto& v : e->versions) list.push_back(VersionJson(*e, v));
       SendData(res, list);
     });
  On(server, "GET", kExp + "version/metrics/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = ExperimentOr404(l, req.matches[1], res);
       if (!e) return;
       if (Version* v = VersionOf(*e, Param(req, "version"), res))
         SendData(res, MetricsJson(*e, *v));
     });
  On(server, "GET", kExp + "version/bestmodel/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = ExperimentOr404(l, req.matches[1], res);
       if (!e) return;
       Version* v = VersionOf(*e, Param(req, "version"), res);
       if (!v) return;
       for (const auto& m : v->models) {
         if (m.best) return SendData(res, ModelJson(m));
       }
       SendData(res, nullptr);
     });
  // The status read that moves training on.
  On(server, "GET", kExp + "version/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = ExperimentOr404(l, req.matches[1], res);
       if (!e) return;
       Version* v = VersionOf(*e, Param(req, "version"), res);
       if (!v) return;
       l.ReadVersion(*e, *v);
       SendData(res, VersionJson(*e, *v));
     });
  On(server, "GET", kExp + "model/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = ExperimentOr404(l, req.matches[1], res);
       if (!e) return;
       Version* v = VersionOf(*e, Param(req, "version"), res);
       if (!v) return;
       Json list = Json::array();
       for (const auto& m : v->models) list.push_back(ModelJson(m));
       SendData(res, list);
     });
  On(server, "POST", kExp + "model/markbest", lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       auto body = JsonObjectBody(req);
       if (!body || !body->contains("modelId")) return SendFailure(res, 400, "缺少 modelId");
       std::string id = Text(*body, "modelId");
       for (auto& e : l.experiments) {
         for (auto& v : e.versions) {
           for (auto& m : v.models) {
             if (std::to_string(m.modelId) != id) continue;
             for (auto& other : v.models) other.best = false;
             m.best = true;
             return SendData(res, ModelJson(m));
           }
         }
       }
       SendFailure(res, 404, "模型不存在: " + id);
     });
  On(server, "GET", kExp + "summary-md/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       if (Experiment* e = ExperimentOr404(l, req.matches[1], res))
         SendData(res, SummaryMarkdown(*e));
     });
  On(server, "POST", kExp + "reproduce-package-xml/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Experiment* e = l.FindExperiment(req.matches[1]);
       if (!e) return SendHttpError(res, 404, "实验不存在");
       for (auto v = e->versions.rbegin(); v != e->versions.rend(); ++v) {
         if (v->status == "COMPLETED")
           return res.set_content(ReproduceXml(*e, *v), "application/xml");
       }
       SendHttpError(res, 404, "实验没有已完成的版本");
     });
}

void ReleaseRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  On(server, "GET", kExp + "release/list", lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Json list = Json::array();
       for (const auto& r : l.releases) {
         if (!Contains(r.title, Param(req, "title")) ||
             !Contains(r.modelType, Param(req, "modelType"))) {
           continue;
         }
         list.push_back({{"experimentId", r.experimentId},
                         {"version", r.version},
                         {"modelCode", r.modelCode},
                         {"title", r.title},
                         {"modelType", r.modelType},
                         {"releaseTime", r.releaseTime}});
       }
       SendData(res, list);
     });
  On(server, "POST", kExp + "release", lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       auto body = JsonObjectBody(req);
       if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
       Experiment* e = ExperimentOr404(l, Text(*body, "experimentId"), res);
       if (!e) return;
       Version* v = VersionOf(*e, Text(*body, "version"), res);
       if (!v) return;
       if (v->status != "COMPLETED") return SendFailure(res, 400, "训练尚未结束，无法发布");
       if (v->released) return SendFailure(res, 400, "该版本已发布");
       v->released = true;
       std::erase_if(l.releases, [&](const Release& r) { return r.experimentId == e->id; });
       l.releases.push_back({e->id, e->modelCode, e->title, e->modelType, l.Now(), v->version});
       SendData(res,
                {{"experimentId", e->id}, {"version", v->version}, {"modelCode", e->modelCode}});
     });
  On(server, "GET", kExp + "teamUsage/list", lab,
     [](Lab&, const httplib::Request&, httplib::Response& res) {
       SendData(res, Json::array({{{"userName", "demo"}, {"gpuHours", 36.5}, {"cost", 675.25}},
                                  {{"userName", "analyst"}, {"gpuHours", 6}, {"cost", 111}}}));
     });
}

void PaperRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  auto findPaper = [](Lab& l, const std::string& id) -> const Paper* {
    for (const auto& p : l.papers) {
      if (p.id == id) return &p;
    }
    return nullptr;
  };
  On(server, "GET", kExp + "paper/list/" + kSeg, lab,
     [](Lab& l, const httplib::Request& req, httplib::Response& res) {
       Json list = Json::array();
       for (const auto& p : l.papers) {
         if (p.projectId != req.matches[1]) continue;
         list.push_back({{"paperId", p.id},
                         {"projectId", p.projectId},
                         {"title", p.title},
                         {"journal", p.journal},
                         {"year", p.year}});
       }
       SendData(res, list);
     });
  On(server, "GET", kExp + "paper/" + kSeg + "/export", lab,
     [findPaper](Lab& l, const httplib::Request& req, httplib::Response& res) {
       const Paper* p = findPaper(l, req.matches[1]);
       if (!p) return SendHttpError(res, 404, "论文不存在");
       std::string format = Param(req, "format").empty() ? "docx" : Param(req, "format");
       res.set_header("Content-Disposition",
                      Fmt("attachment; filename=\"paper_{}.{}\"", p->id, format));
       res.set_content(
           Fmt("{}\n{} ({})\n[合成论文内容, 格式 {}]\n", p->title, p->journal, p->year, format),
           "application/octet-stream");
     });
  On(server, "POST", kExp + "paper/" + kSeg + "/reproduce-package-xml", lab,
     [findPaper](Lab& l, const httplib::Request& req, httplib::Response& res) {
       const Paper* p = findPaper(l, req.matches[1]);
       if (!p) return SendHttpError(res, 404, "论文不存在");
       std::string xml =
           Fmt("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<paperPackage paperId=\"{}\" "
               "projectId=\"{}\">\n  <title>{}</title>\n",
               p->id, p->projectId, p->title);
       for (const auto& e : l.experiments) {
         if (e.projectId == p->projectId) xml += Fmt("  <experiment id=\"{}\"/>\n", e.id);
       }
       res.set_content(xml + "</paperPackage>", "application/xml");
     });
}

}  // namespace

void AddRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  ProjectRoutes(server, lab);
  ExperimentRoutes(server, lab);
  TrainingRoutes(server, lab);
  VersionRoutes(server, lab);
  ReleaseRoutes(server, lab);
  PaperRoutes(server, lab);
}

}  // namespace kelbar::sandbox::lab::trial

namespace kelbar::sandbox {

void RegisterLabRoutes(httplib::Server& server, Services& s) {
  auto state = std::make_shared<lab::Lab>(s.options.trainPolls, s.store);
  lab::trial::AddRoutes(server, state);
  lab::RegisterInferRoutes(server, s, state);
}

}  // namespace kelbar::sandbox
