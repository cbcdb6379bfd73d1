// Team releases of trained models, team usage, and the papers of a project
// with their exports.
#include <algorithm>
#include <memory>

#include "routes/lab.h"
#include "strfmt.h"

namespace kelbar::sandbox::lab {
namespace {

// Registers the handlers for releasing trained versions, for team usage and for papers, which work
// on the one shared Lab. A release request walks from experiment to version, marks the version and
// records it in the release list that the list route filters. The paper routes only read: they
// find a paper by id and build the download text on the spot from its fields and from the
// experiments of the same project.
void ReleaseRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  AddLockedRoute(server, Method::Get, kExp + "release/list", lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Json list = Json::array();
                   for (const auto& r : l.releases) {
                     // An entry must pass both filters to be listed.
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
  AddLockedRoute(
      server, Method::Post, kExp + "release", lab,
      [](Lab& l, const httplib::Request& req, httplib::Response& res) {
        auto body = JsonObjectBody(req);
        if (!body) return SendFailure(res, 400, "请求体必须是 JSON 对象");
        // Both lookups receive res, and the handler adds no reply when they return null. The
        // version is searched inside the experiment, so this order is fixed.
        Experiment* e = ExperimentOr404(l, Text(*body, "experimentId"), res);
        if (!e) return;
        Version* v = VersionOf(*e, Text(*body, "version"), res);
        if (!v) return;
        // Only a finished training can be released, and a version can be released once; both tests
        // come before any state changes.
        if (v->status != "COMPLETED") return SendFailure(res, 400, "训练尚未结束，无法发布");
        if (v->released) return SendFailure(res, 400, "该版本已发布");
        v->released = true;
        // The list holds at most one entry per experiment after this step: releasing version 2
        // after version 1 removes the entry of version 1 before the new one is appended.
        std::erase_if(l.releases, [&](const Release& r) { return r.experimentId == e->id; });
        // The values are matched to the members of Release by position, so their order must follow
        // its declaration.
        l.releases.push_back({e->id, e->modelCode, e->title, e->modelType, l.Now(), v->version});
        SendData(res,
                 {{"experimentId", e->id}, {"version", v->version}, {"modelCode", e->modelCode}});
      });
  AddLockedRoute(
      server, Method::Get, kExp + "teamUsage/list", lab,
      [](Lab&, const httplib::Request&, httplib::Response& res) {
        // The figures are constants; neither the lab nor the request affects them.
        SendData(res, Json::array({{{"userName", "demo"}, {"gpuHours", 36.5}, {"cost", 675.25}},
                                   {{"userName", "analyst"}, {"gpuHours", 6}, {"cost", 111}}}));
      });
}

void PaperRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  // Returns a pointer into l.papers, or null when no id matches. It stays valid only while that
  // list is unchanged, so handlers use it within the call and do not keep it. The lambda captures
  // nothing and can be copied into the handlers.
  auto findPaper = [](Lab& l, const std::string& id) -> const Paper* {
    for (const auto& p : l.papers) {
      if (p.id == id) return &p;
    }
    return nullptr;
  };
  AddLockedRoute(server, Method::Get, kExp + "paper/list/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   Json list = Json::array();
                   for (const auto& p : l.papers) {
                     // A project without papers, or an unknown one, gives an empty list and no
                     // error.
                     if (p.projectId != req.matches[1]) continue;
                     list.push_back({{"paperId", p.id},
                                     {"projectId", p.projectId},
                                     {"title", p.title},
                                     {"journal", p.journal},
                                     {"year", p.year}});
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(
      server, Method::Get, kExp + "paper/" + kSeg + "/export", lab,
      [findPaper](Lab& l, const httplib::Request& req, httplib::Response& res) {
        const Paper* p = findPaper(l, req.matches[1]);
        if (!p) return SendHttpError(res, 404, "论文不存在");
        // The format defaults to docx and affects just the file name and a line of the text; the
        // body is plain text for any format.
        std::string format = Param(req, "format").empty() ? "docx" : Param(req, "format");
        res.set_header("Content-Disposition",
                       Fmt("attachment; filename=\"paper_{}.{}\"", p->id, format));
        res.set_content(
            Fmt("{}\n{} ({})\n[合成论文内容, 格式 {}]\n", p->title, p->journal, p->year, format),
            "application/octet-stream");
      });
  AddLockedRoute(server, Method::Post, kExp + "paper/" + kSeg + "/reproduce-package-xml", lab,
                 [findPaper](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   const Paper* p = findPaper(l, req.matches[1]);
                   if (!p) return SendHttpError(res, 404, "论文不存在");
                   std::string xml = Fmt(
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<paperPackage paperId=\"{}\" "
                       "projectId=\"{}\">\n  <title>{}</title>\n",
                       p->id, p->projectId, p->title);
                   // Experiments are tied to the paper through the shared project id. A project
                   // without experiments still gives a complete package with the title alone.
                   for (const auto& e : l.experiments) {
                     if (e.projectId == p->projectId)
                       xml += Fmt("  <experiment id=\"{}\"/>\n", e.id);
                   }
                   res.set_content(xml + "</paperPackage>", "application/xml");
                 });
}

}  // namespace

void AddReleaseRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  ReleaseRoutes(server, lab);
  PaperRoutes(server, lab);
}

}  // namespace kelbar::sandbox::lab
