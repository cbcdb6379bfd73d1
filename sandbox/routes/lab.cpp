// The AI laboratory's routes: projects (here), experiments and training
// (lab_experiment.cpp), versions, releases and papers (lab_release.cpp),
// inference (lab_infer.cpp) and predictions (lab_predict.cpp). One Lab holds
// the state of all of them.
#include "routes/lab.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "server/services.h"
#include "strfmt.h"

namespace kelbar::sandbox::lab {

// Values that are not strings come back as their JSON text, so a projectId of 3 reads as "3" and
// true as "true". Missing, null and empty all give "", and callers cannot tell them apart.
std::string Text(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A null result means that the 404 has already been sent and the handler must return.
Experiment* ExperimentOr404(Lab& lab, const std::string& id, httplib::Response& res) {
  Experiment* e = lab.FindExperiment(id);
  if (!e) SendFailure(res, 404, "实验不存在: " + id);
  return e;
}

// The version named by ?version=, else the newest one.
Version* VersionOf(Experiment& e, const std::string& number, httplib::Response& res) {
  // Keeps back() below off an empty list, and tells an untrained experiment apart from a wrong
  // version number.
  if (e.versions.empty()) {
    SendFailure(res, 404, "实验尚未训练: " + e.id);
    return nullptr;
  }
  // back() is the newest as long as versions are appended in the order they are trained.
  if (number.empty()) return &e.versions.back();
  for (auto& v : e.versions) {
    // Compared as text, so the parameter needs no parsing: 2 finds version 2, while 02, v2 or abc
    // fall through to the 404.
    if (std::to_string(v.version) == number) return &v;
  }
  SendFailure(res, 404, Fmt("版本不存在: {} v{}", e.id, number));
  return nullptr;
}

// The handlers capture nothing and reach the shared Lab only through the argument AddLockedRoute
// passes them. Their pointers into it are meant for the length of one call.
void AddProjectRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  AddLockedRoute(server, Method::Get, kProject + "detail/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Project* p = l.FindProject(req.matches[1]);
                   if (!p)
                     return SendFailure(res, 404, "课题不存在: " + std::string(req.matches[1]));
                   SendData(res, ProjectJson(*p));
                 });
  // Creates or updates: without a projectId a project is added, with one it must exist. Both paths
  // then apply the non-empty fields, so an update may send just what changes, and an empty value
  // keeps the old one instead of clearing it.
  AddLockedRoute(server, Method::Post, kProject + "save", lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   auto body = JsonObjectBody(req);
                   if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
                   std::string id = Text(*body, "projectId");
                   Project* p = id.empty() ? nullptr : l.FindProject(id);
                   // A given but unknown id is refused, not created, so new ids come only from the
                   // counter below.
                   if (!id.empty() && !p) return SendFailure(res, 404, "课题不存在: " + id);
                   if (!p) {
                     // A title is required only for a new project. Checking before the push_back
                     // means a refused request leaves no project behind and uses up no number.
                     if (Text(*body, "title").empty())
                       return SendFailure(res, 400, "课题名称不能为空");
                     // The number is padded to three digits: 7 gives PRJ-007 and 1000 gives
                     // PRJ-1000. The counter is not lowered on deletion, so the id of a deleted
                     // project is not handed out again. The empty title is filled in below.
                     l.projects.push_back({Fmt("PRJ-{:03}", l.nextProject++), "", "DRAFT",
                                           "RESEARCH", "INSTITUTIONAL", "demo", l.Now(), ""});
                     // Taken after the push_back so that it points at the stored element, which
                     // the assignments below then change in place.
                     p = &l.projects.back();
                   }
                   if (auto t = Text(*body, "title"); !t.empty()) p->title = t;
                   if (auto t = Text(*body, "projectType"); !t.empty()) p->projectType = t;
                   if (auto t = Text(*body, "projectLevel"); !t.empty()) p->projectLevel = t;
                   if (auto t = Text(*body, "description"); !t.empty()) p->description = t;
                   SendData(res, ProjectJson(*p));
                 });
  AddLockedRoute(server, Method::Post, kProject + "delete/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string id = req.matches[1];
                   if (!l.FindProject(id)) return SendFailure(res, 404, "课题不存在: " + id);
                   // A project is kept while any experiment names it; removing it would leave
                   // experiments whose projectId finds nothing.
                   for (const auto& e : l.experiments) {
                     if (e.projectId == id)
                       return SendFailure(res, 400, "课题下仍有实验，无法删除");
                   }
                   std::erase_if(l.projects, [&](const Project& p) { return p.id == id; });
                   SendData(res, true);
                 });
  AddLockedRoute(server, Method::Post, kProject + "status/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Project* p = l.FindProject(req.matches[1]);
                   if (!p)
                     return SendFailure(res, 404, "课题不存在: " + std::string(req.matches[1]));
                   // The new status comes from the query, not the body, and is stored as given.
                   std::string status = Param(req, "status");
                   if (status.empty()) return SendFailure(res, 400, "目标状态不能为空");
                   p->status = status;
                   SendData(res, ProjectJson(*p));
                 });
  AddLockedRoute(server, Method::Get, kProject + "options", lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Json list = Json::array();
                   for (const auto& p : l.projects) {
                     // A project must pass all three filters to be listed.
                     if (!Contains(p.status, Param(req, "status")) ||
                         !Contains(p.projectType, Param(req, "projectType")) ||
                         !Contains(p.projectLevel, Param(req, "projectLevel"))) {
                       continue;
                     }
                     list.push_back({{"value", p.id}, {"label", p.title}, {"status", p.status}});
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(server, Method::Get, kProject + "summary/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string id = req.matches[1];
                   Project* p = l.FindProject(id);
                   if (!p) return SendFailure(res, 404, "课题不存在: " + id);
                   // Counted afresh on each request, so no stored totals can drift. Two
                   // experiments with 3 and 1 versions, one of those released, give
                   // experimentCount 2, versionCount 4 and releasedCount 1.
                   int experiments = 0, versions = 0, released = 0, papers = 0;
                   for (const auto& e : l.experiments) {
                     if (e.projectId != id) continue;
                     ++experiments;
                     versions += static_cast<int>(e.versions.size());
                     for (const auto& v : e.versions) released += v.released ? 1 : 0;
                   }
                   // Papers carry the project id themselves, so they are counted without going
                   // through experiments.
                   for (const auto& pa : l.papers) papers += pa.projectId == id ? 1 : 0;
                   SendData(res, {{"projectId", id},
                                  {"title", p->title},
                                  {"experimentCount", experiments},
                                  {"versionCount", versions},
                                  {"releasedCount", released},
                                  {"paperCount", papers}});
                 });
  AddLockedRoute(server, Method::Get, kProject + "resource-summary", lab,
                 [](Lab& l, const httplib::Request&, httplib::Response& res) {
                   Json hosts = Json::array();
                   for (const auto& i : l.instances) {
                     hosts.push_back({{"dhInstanceId", i.id}, {"name", i.name}, {"spec", i.spec}});
                   }
                   // The counts and hosts are read from the Lab, while the GPU hours are a fixed
                   // figure.
                   SendData(res, {{"projectCount", l.projects.size()},
                                  {"experimentCount", l.experiments.size()},
                                  {"gpuHoursThisMonth", 42.5},
                                  {"instances", hosts}});
                 });
  AddLockedRoute(server, Method::Get, kProject + "summary-md/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Project* p = l.FindProject(req.matches[1]);
                   if (!p)
                     return SendFailure(res, 404, "课题不存在: " + std::string(req.matches[1]));
                   // The Markdown goes out as one string. A project without experiments ends after
                   // the section heading.
                   std::string md = Fmt("# {}\n\n{}\n\n## 实验\n\n", p->title, p->description);
                   for (const auto& e : l.experiments) {
                     if (e.projectId == p->id) md += Fmt("- {} {} ({})\n", e.id, e.title, e.status);
                   }
                   SendData(res, md);
                 });
  AddLockedRoute(
      server, Method::Get, kProject + "experiment-feed", lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        // atoi gives 0 for a missing or non-numeric parameter, and max raises 0 and negatives to
        // 1, so a request without parameters gets the first page with one record. The lower bound
        // also keeps the start index below from going negative.
        int current = std::max(1, std::atoi(Param(req, "current").c_str()));
        int size = std::max(1, std::atoi(Param(req, "size").c_str()));
        // Pairs each record with its start time, so sorting need not look inside the JSON.
        std::vector<std::pair<std::string, Json>> feed;
        for (const auto& e : l.experiments) {
          for (const auto& v : e.versions) {
            // One entry per version: an experiment trained three times appears three times, and
            // total counts versions, not experiments.
            feed.push_back({v.startTime,
                            {{"experimentId", e.id},
                             {"title", e.title},
                             {"version", v.version},
                             {"status", v.status},
                             {"trainTime", v.startTime}}});
          }
        }
        // Puts the newest training first. Start times are compared as text, so their format must
        // sort by time. Stability keeps versions with equal times in stored order, so pages do not
        // shuffle between requests.
        std::stable_sort(feed.begin(), feed.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        Json records = Json::array();
        // With 13 entries, current 2 and size 10 start at index 10 and return entries 10 to 12. A
        // page past the end returns no records, but total still says 13.
        for (size_t i = static_cast<size_t>((current - 1) * size);
             i < feed.size() && records.size() < static_cast<size_t>(size); ++i) {
          records.push_back(feed[i].second);
        }
        SendData(
            res,
            {{"records", records}, {"total", feed.size()}, {"current", current}, {"size", size}});
      });
}

}  // namespace kelbar::sandbox::lab

namespace kelbar::sandbox {

// Builds the Lab once and hands the same pointer to all five groups, so a project saved by one is
// visible to the others. The routes share ownership, which keeps it alive after this function
// returns; s.store is passed in at construction.
void RegisterLabRoutes(httplib::Server& server, Services& s) {
  auto state = std::make_shared<lab::Lab>(s.options.trainPolls, s.store);
  lab::AddProjectRoutes(server, state);
  lab::AddExperimentRoutes(server, state);
  lab::AddReleaseRoutes(server, state);
  lab::AddInferRoutes(server, state);
  lab::AddPredictionRoutes(server, state);
}

}  // namespace kelbar::sandbox
