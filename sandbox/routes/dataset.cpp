// The imaging publish workflow and dataset browsing and downloads. Publish
// versions move draft -> building -> published -> offline (building
// advances each time its status is read), a failed version can be retried,
// drafts and failed versions can be purged. The publish workflow builds
// DS001 of dataset_model.h; every dataset's instances download as the real
// DICOM files that `patient download-dicom` serves.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "formats/dicom.h"
#include "formats/wsi.h"
#include "routes/gtdb.h"
#include "server/services.h"
#include "state/dataset_model.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace ds {
namespace {

// Keeps the publish versions in memory and steps them through their states purely by requests; no
// build runs behind them. RegisterDatasetRoutes builds the datasets, seeds two versions and hands
// one Publish object to the routes. Save creates or edits a draft, submit or retry sets it
// building, and reads of its status carry it to published, when it receives the id of the first
// dataset. The browse routes get the whole dataset list and know nothing of versions.
struct Version {
  std::string id, moduleId, name, status, stage, datasetId;
  int progress = 0;
  std::vector<std::string> warnings;
  nlohmann::json form;
};

// The map is ordered by id as text, so listings put "10" before "2". next starts at 3 because
// SeedVersions takes "1" and "2"; it only grows, so the id of a purged version is not given out
// again.
struct Publish {
  std::mutex mutex;
  std::map<std::string, Version> versions;
  int next = 3;
};

// The saved form is kept on the version but not sent back.
Json VersionJson(const Version& v) {
  return {{"versionId", v.id},        {"moduleId", v.moduleId}, {"name", v.name},
          {"status", v.status},       {"stage", v.stage},       {"progress", v.progress},
          {"datasetId", v.datasetId}, {"warnings", v.warnings}};
}

std::string PublishPath(const std::string& rest) {
  return std::string(kApi) + "/dataset/imaging/publish" + rest;
}

// One finished version that has a dataset id, and one that failed at 60 percent with a warning and
// has none. The values go in by position, in the field order of Version.
void SeedVersions(Publish& pub, const Dataset& d) {
  pub.versions["1"] = {"1", d.moduleId, d.name + " v1", "published", "完成", d.id, 100, {}, {}};
  pub.versions["2"] = {"2", d.moduleId, d.name + " v2",       "failed", "转码",
                       "",  60,         {"3 个实例转码失败"}, {}};
}

// Counts of what a version of the module would take.
Json Preview(const Store& store, const std::string& moduleId, const nlohmann::json& form) {
  std::vector<std::string> types, modalities;
  for (const char* key : {"assetTypes", "modalities"}) {
    auto& into = std::string(key) == "assetTypes" ? types : modalities;
    // The test for the key must come first: operator[] on a const JSON object requires the key to
    // exist.
    if (form.contains(key) && form[key].is_array()) {
      for (const auto& e : form[key]) {
        // Entries that are not strings are dropped. A list holding nothing else ends up empty and
        // so, by the rule below, filters nothing out.
        if (e.is_string()) into.push_back(e.get<std::string>());
      }
    }
  }
  // An empty list means no restriction.
  auto wanted = [](const std::vector<std::string>& list, const std::string& v) {
    return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
  };
  int studies = 0, series = 0, instances = 0, slides = 0, patients = 0;
  for (const Patient& p : store.catalog().patients) {
    if (!p.modules.contains(moduleId)) continue;
    ++patients;
    for (const auto& st : p.studies) {
      // With assetTypes ["pathology"] no study passes, so studies, series, instances and the
      // annotation count are all 0 while slides are still counted. Patients are counted before any
      // filter.
      if (!wanted(types, "dicom") || !wanted(modalities, st.modality)) continue;
      ++studies;
      for (const auto& se : st.series) {
        ++series;
        instances += static_cast<int>(se.sopUids.size());
      }
    }
    // Modalities do not apply to slides; only the asset type does.
    if (wanted(types, "pathology")) slides += static_cast<int>(p.slides.size());
  }
  // The annotation count is the number of series, one for each.
  return {{"moduleId", moduleId},
          {"sourceType", form.value("sourceType", "module")},
          {"patients", patients},
          {"dicom", {{"studies", studies}, {"series", series}, {"instances", instances}}},
          {"pathology", {{"slides", slides}}},
          {"annotationCount", series}};
}

void PublishRoutes(httplib::Server& sv, Services& s, const std::shared_ptr<Publish>& pub,
                   const std::shared_ptr<const Dataset>& d) {
  AddLockedRoute(sv, Method::Get, PublishPath("/list"), pub,
                 [](Publish& pub, const httplib::Request& req, httplib::Response& res) {
                   Json list = Json::array();
                   for (const auto& [id, v] : pub.versions) {
                     if (Param(req, "status").empty() || v.status == Param(req, "status")) {
                       list.push_back(VersionJson(v));
                     }
                   }
                   SendData(res, list);
                 });
  AddLockedRoute(sv, Method::Get, PublishPath("/groups"), pub,
                 [&s](Publish& pub, const httplib::Request& req, httplib::Response& res) {
                   std::string module = Param(req, "moduleId");
                   // An unknown module is a 404, but a known one without versions gets an empty
                   // list.
                   if (!s.store.FindModule(module))
                     return SendFailure(res, 404, "专病库不存在: " + module);
                   Json versions = Json::array();
                   for (const auto& [id, v] : pub.versions) {
                     if (v.moduleId == module) versions.push_back(VersionJson(v));
                   }
                   SendData(res, {{"moduleId", module}, {"versions", versions}});
                 });
  // Registered without the shared state, since a preview neither reads nor changes a version.
  sv.Post(PublishPath("/preview"), [&s](const httplib::Request& req, httplib::Response& res) {
    std::string module = Param(req, "moduleId");
    if (!s.store.FindModule(module)) return SendFailure(res, 404, "专病库不存在: " + module);
    auto form = JsonObjectBody(req);
    if (!form) return SendFailure(res, 400, "请求体必须是 JSON 对象");
    SendData(res, Preview(s.store, module, *form));
  });
  AddLockedRoute(sv, Method::Post, PublishPath("/save"), pub,
                 [&s, d](Publish& pub, const httplib::Request& req, httplib::Response& res) {
                   auto form = JsonObjectBody(req);
                   if (!form) return SendFailure(res, 400, "请求体必须是 JSON 对象");
                   std::string id = gt::Text(*form, "versionId");
                   // No versionId means a new draft. The module is read only at this point: a
                   // later save with another moduleId leaves the version where it is.
                   if (id.empty()) {
                     std::string module = gt::Text(*form, "moduleId");
                     if (module.empty()) module = d->moduleId;
                     if (!s.store.FindModule(module))
                       return SendFailure(res, 404, "专病库不存在: " + module);
                     id = std::to_string(pub.next++);
                     // Inserted before the lookup below, so new and existing versions share the
                     // rest of the handler. The first one created gets id "3".
                     pub.versions[id] = {id, module, "", "draft", "草稿", "", 0, {}, {}};
                   }
                   auto it = pub.versions.find(id);
                   if (it == pub.versions.end())
                     return SendFailure(res, 404, "发布版本不存在: " + id);
                   Version& v = it->second;
                   if (v.status != "draft" && v.status != "failed") {
                     return SendFailure(res, 409, Fmt("版本状态为 {}，不能修改", v.status));
                   }
                   // The form is replaced as a whole, not merged with the earlier one. The status
                   // stays, so a failed version is still failed after an edit.
                   v.form = *form;
                   v.name = gt::Text(*form, "name").empty() ? Fmt("{} 草稿 {}", d->name, id)
                                                            : gt::Text(*form, "name");
                   SendData(res, VersionJson(v));
                 });
  AddLockedRoute(
      sv, Method::Get, PublishPath("/status/" + kSeg), pub,
      [d](Publish& pub, const httplib::Request& req, httplib::Response& res) {
        auto it = pub.versions.find(req.matches[1]);
        if (it == pub.versions.end()) return SendFailure(res, 404, "发布版本不存在");
        Version& v = it->second;
        // Building is entered with progress 0, so it takes two reads: the first gives 50 and stays
        // building, the second gives 100 and publishes. The list and groups routes do not advance
        // it.
        if (v.status == "building") {  // each read moves the build on
          v.progress = std::min(100, v.progress + 50);
          v.stage = v.progress < 100 ? "复制影像并生成缩略图" : "完成";
          if (v.progress == 100) {
            v.status = "published";
            v.datasetId = d->id;
          }
        }
        Json out = VersionJson(v);
        // These figures describe the first dataset, whichever version is asked for and whatever
        // its status.
        out["statistics"] = {{"cases", d->cases.size()}, {"instances", d->instances.size()}};
        SendData(res, out);
      });
  // One row for each action: the path segment, the states it may start from, the state it leads to
  // and the verb for the refusal message.
  struct Move {
    const char* name;
    std::vector<std::string> from;
    const char* to;
    const char* verb;
  };
  for (const Move& m : {Move{"submit", {"draft", "failed"}, "building", "提交构建"},
                        Move{"retry", {"failed"}, "building", "重试"},
                        Move{"offline", {"published"}, "offline", "下线"},
                        Move{"purge", {"draft", "failed"}, "purged", "清除"}}) {
    // The handler copies m, because the table it comes from is gone once the loop has ended.
    AddLockedRoute(sv, Method::Post, PublishPath("/" + std::string(m.name) + "/" + kSeg), pub,
                   [m](Publish& pub, const httplib::Request& req, httplib::Response& res) {
                     auto it = pub.versions.find(req.matches[1]);
                     if (it == pub.versions.end()) return SendFailure(res, 404, "发布版本不存在");
                     Version& v = it->second;
                     if (std::find(m.from.begin(), m.from.end(), v.status) == m.from.end()) {
                       return SendFailure(res, 409, Fmt("版本状态为 {}，不能{}", v.status, m.verb));
                     }
                     v.status = m.to;
                     // Clears what an earlier attempt left: retrying version "2" takes progress
                     // from 60 to 0 and drops its warning. The other moves leave progress and
                     // stage as they were.
                     if (v.status == "building") {
                       v.progress = 0;
                       v.stage = "排队中";
                       v.warnings.clear();
                     }
                     // The reply is built before the erase, since v refers to the map element.
                     // "purged" is therefore seen in this reply only; afterwards the id is
                     // unknown.
                     Json out = VersionJson(v);
                     if (v.status == "purged") pub.versions.erase(it);
                     SendData(res, out);
                   });
  }
}

}  // namespace
}  // namespace ds

void RegisterDatasetRoutes(httplib::Server& server, Services& s) {
  auto all = std::make_shared<std::vector<ds::Dataset>>();
  // This dataset must come first, as front() is taken below as the one that publishing refers to.
  all->push_back(ds::BuildDataset(s.store));
  // The bulk dataset is optional. It has to be added before the address of front() is taken,
  // because push_back may move the elements.
  if (auto bulk = ds::BuildBulkDataset(s.store)) all->push_back(std::move(*bulk));
  std::shared_ptr<const ds::Dataset> d(all, &all->front());  // shares the list's lifetime
  auto pub = std::make_shared<ds::Publish>();
  ds::SeedVersions(*pub, *d);
  ds::PublishRoutes(server, s, pub, d);
  ds::RegisterBrowseRoutes(server, s.store, s.options, all);
}

}  // namespace kelbar::sandbox
