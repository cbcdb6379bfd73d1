// The module's asset catalogue in the gold-standard database (its studies,
// series, instances and slides) and the overview figures.
#include <algorithm>
#include <memory>

#include "routes/gtdb.h"
#include "strfmt.h"

namespace kelbar::sandbox::gt {
namespace {

// An unknown module gives an empty array rather than null, so the listings still get a list to
// page. The state is const here, hence find instead of operator[], which would add an entry.
Json AssetsOfType(const State& st, const std::string& module, const std::string& type) {
  Json list = Json::array();
  auto it = st.assets.find(module);
  if (it == st.assets.end()) return list;
  for (const Asset& a : it->second) {
    if (a.type == type) list.push_back(AssetJson(a));
  }
  return list;
}

void AssetRoutes(httplib::Server& sv, const Store& store, const std::shared_ptr<State>& st) {
  // The fixed listings first: assets/<type>/<id> would take them otherwise.
  for (const char* type : {"pathology", "video", "image"}) {
    Route(sv, Method::Get, std::string("/assets/") + type, store, st,
          [type](Call& c) { SendData(c.res, Page(c.req, AssetsOfType(c.st, c.module, type))); });
  }
  Route(sv, Method::Get, "/assets/dicom/studies", store, st,
        [](Call& c) { SendData(c.res, Page(c.req, AssetsOfType(c.st, c.module, "dicom"))); });
  // The id in the path serves twice: it finds the asset, whose patientIndex leads to the patient,
  // and then the study within that patient. A miss at any of the three steps leaves s null and
  // ends in the same 404.
  Route(sv, Method::Get, "/assets/dicom/studies/" + kSeg + "/series", store, st, [](Call& c) {
    const Asset* a = c.st.FindAsset(c.module, c.Seg(1));
    auto p = a ? c.store.FindPatient(a->patientIndex) : std::nullopt;
    const Study* s = p ? c.store.FindStudy(*p, c.Seg(1)) : nullptr;
    if (!s) return SendFailure(c.res, 404, "检查不存在: " + c.Seg(1));
    Json list = Json::array();
    for (const Series& se : s->series) {
      list.push_back({{"seriesInstanceUid", se.uid},
                      {"modality", se.modality},
                      {"description", se.description},
                      {"seriesNumber", se.number},
                      {"instanceCount", se.sopUids.size()}});
    }
    SendData(c.res, list);
  });
  Route(sv, Method::Get, "/assets/dicom/series/" + kSeg + "/sops", store, st, [](Call& c) {
    for (const Asset& a : c.st.assets[c.module]) {
      // Assets of other types get no patient, so they end up with a null study and an empty series
      // list, and the loop simply moves on to the next asset.
      auto p = a.type == "dicom" ? c.store.FindPatient(a.patientIndex) : std::nullopt;
      const Study* s = p ? c.store.FindStudy(*p, a.id) : nullptr;
      for (const Series& se : s ? s->series : std::vector<Series>{}) {
        if (se.uid != c.Seg(1)) continue;
        Json list = Json::array();
        for (size_t i = 0; i < se.sopUids.size(); ++i) {
          // The instance number is the position in sopUids plus one: the first UID is reported as
          // 1, the third as 3.
          list.push_back({{"sopInstanceUid", se.sopUids[i]}, {"instanceNumber", i + 1}});
        }
        return SendData(c.res, list);
      }
    }
    SendFailure(c.res, 404, "序列不存在: " + c.Seg(1));
  });
  Route(sv, Method::Get, "/assets/search", store, st, [](Call& c) {
    std::string kw = Param(c.req, "keyword"), type = Param(c.req, "assetType");
    Json list = Json::array();
    for (const Asset& a : c.st.assets[c.module]) {
      // An empty keyword hits every asset. Otherwise title and patient name match on any part,
      // case-sensitively, while the id must be equal in full. The type filter then narrows the
      // hits, and the result is sent without paging.
      bool hit = kw.empty() || a.title.find(kw) != std::string::npos ||
                 a.patientName.find(kw) != std::string::npos || a.id == kw;
      if (hit && (type.empty() || a.type == type)) list.push_back(AssetJson(a));
    }
    SendData(c.res, list);
  });
  Route(sv, Method::Get, "/assets/" + kSeg + "/" + kSeg, store, st, [](Call& c) {
    const Asset* a = c.st.FindAsset(c.module, c.Seg(2));
    // The type in the path has to agree with the asset, so a right id under a wrong type is a 404
    // too.
    if (!a || a->type != c.Seg(1)) return SendFailure(c.res, 404, "资产不存在: " + c.Seg(2));
    SendData(c.res, AssetJson(*a));
  });
}

// Gathers all the figures in one pass over each collection of state, then returns the part that
// section names. Null is reserved for an unknown section, which AddAssetRoutes turns into a 400; a
// module without data yields empty lists or zero counts instead.
Json Overview(Call& c, const std::string& section) {
  std::map<std::string, int> byType, byMonth, byStatus, byUser;
  for (const Asset& a : c.st.assets[c.module]) {
    ++byType[a.type];
    // Keeps the first seven characters, so a date written 2022-03-15 is counted under 2022-03.
    ++byMonth[a.date.substr(0, 7)];
  }
  int collections = 0, items = 0, labels = 0;
  Json perCollection = Json::array();
  for (const auto& [id, col] : c.st.collections) {
    if (col.moduleId != c.module) continue;
    ++collections;
    perCollection.push_back(CollectionJson(c.st, col));
  }
  for (const auto& [id, i] : c.st.items) {
    // The contains test comes first because operator[] would insert an empty collection for an
    // item whose collection is gone.
    items += c.st.collections.contains(i.collectionId) &&
                     c.st.collections[i.collectionId].moduleId == c.module
                 ? 1
                 : 0;
  }
  for (const auto& [id, j] : c.st.jobs) {
    if (j.moduleId != c.module) continue;
    ++byStatus[j.status];
    ++byUser[j.assignee];
  }
  for (const auto& [id, l] : c.st.labels) labels += l.moduleId == c.module ? 1 : 0;
  // The maps are sorted by key, so each list comes out in key order, for example {"month":
  // "2022-03", "count": 4} before the entry for 2022-04.
  auto counts = [](const std::map<std::string, int>& m, const char* key) {
    Json list = Json::array();
    for (const auto& [k, n] : m) list.push_back({{key, k}, {"count", n}});
    return list;
  };
  if (section == "summary") {
    return {{"collections", collections},
            {"items", items},
            {"assets", c.st.assets[c.module].size()},
            {"jobs", Json(byStatus)},
            {"labels", labels}};
  }
  if (section == "collections") return perCollection;
  if (section == "asset-types") return counts(byType, "assetType");
  if (section == "asset-trend") return counts(byMonth, "month");
  // This groups the jobs by their present status; no dates enter into it.
  if (section == "jobs-trend") return counts(byStatus, "status");
  if (section == "active-users") return counts(byUser, "userId");
  return nullptr;
}

}  // namespace

void AddAssetRoutes(httplib::Server& server, const Store& store, const std::shared_ptr<State>& st) {
  AssetRoutes(server, store, st);
  Route(server, Method::Get, "/overview/" + kSeg, store, st, [](Call& c) {
    Json data = Overview(c, c.Seg(1));
    if (data.is_null()) return SendFailure(c.res, 400, "未知的概览指标: " + c.Seg(1));
    SendData(c.res, data);
  });
}

}  // namespace kelbar::sandbox::gt
