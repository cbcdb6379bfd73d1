/*
 * Fills an annotation database from the record catalogue and turns its records into JSON. Seed
 * collects a module's assets first, because the collection's modality, the items and the opening
 * jobs all derive from that list, and it links records by id strings rather than pointers. The
 * view functions copy fields out of single records, while Page cuts one slice from a list that is
 * already built. Nothing here locks State::mutex, so callers that share the state have to hold it
 * around these calls.
 */
#include "state/gtdb_state.h"

#include <cstdlib>

#include "strfmt.h"

namespace kelbar::sandbox::gt {
namespace {

// Text that does not start with a number makes atoi return 0, so empty, non-numeric, zero and
// negative values all take the fallback; "12x" still reads as 12.
int PositiveOr(const std::string& text, int fallback) {
  int v = std::atoi(text.c_str());
  return v > 0 ? v : fallback;
}

// The module's studies and slides, in catalogue order.
std::vector<Asset> AssetsOf(const Store& store, const std::string& moduleId) {
  // Each patient contributes studies before slides, and this order decides which assets Seed turns
  // into items.
  std::vector<Asset> out;
  for (const Patient& p : store.catalog().patients) {
    if (!p.modules.contains(moduleId)) continue;
    for (const Study& s : p.studies) {
      out.push_back({s.uid, "dicom", s.description, p.index, p.name, s.date, s.modality});
    }
    for (const Slide& s : p.slides) {
      out.push_back(
          {s.id, "pathology", s.body + " " + s.examineName, p.index, p.name, s.date, "SM"});
    }
  }
  return out;
}

}  // namespace

// Looks up with find, so an unknown module gives null and adds no entry. The pointer goes into the
// module's vector and holds only while that vector is unchanged.
const Asset* State::FindAsset(const std::string& moduleId, const std::string& id) const {
  auto it = assets.find(moduleId);
  if (it == assets.end()) return nullptr;
  for (const Asset& a : it->second) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

void Seed(State& st, const Store& store) {
  st.userId = store.catalog().user.userId;
  for (const Module& m : store.catalog().modules) {
    st.assets[m.id] = AssetsOf(store, m.id);
    const auto& assets = st.assets[m.id];
    // The first study in the list sets the collection's modality; a module with slides only, or
    // with no assets, keeps CT.
    std::string modality = "CT";
    for (const Asset& a : assets) {
      if (a.type == "dicom") {
        modality = a.modality;
        break;
      }
    }
    Collection c{"gtc-" + m.id,
                 m.id,
                 m.disease + "影像金标准库",
                 m.title + "：病灶分割与测量的金标准数据",
                 "dicom",
                 modality,
                 "2d",
                 "active",
                 {st.userId, "U10002"},
                 {"U20001"}};
    st.collections[c.id] = c;
    Schema s{"sch-" + m.id, c.id, "病灶标注体系", "病灶轮廓与正常组织对照", "segmentation"};
    st.schemas[s.id] = s;
    st.classes["cls-" + m.id + "-1"] = {
        "cls-" + m.id + "-1", s.id, "病灶", "LESION", "#ff0000", "polygon"};
    st.classes["cls-" + m.id + "-2"] = {"cls-" + m.id + "-2", s.id, "正常组织", "NORMAL", "#00ff00",
                                        "rectangle"};
    int n = 0;
    for (const Asset& a : assets) {
      // n counts from 1, so the ninth asset ends the loop and a module gets at most eight items.
      // The two-digit number keeps the map's key order equal to the asset order.
      if (++n > 8) break;
      Item item{Fmt("it-{}-{:02}", m.id, n),   c.id,     a.id, a.type,
                a.patientName + " " + a.title, "pending"};
      // Items 1 to 3 start with a job for the demo user, and their status has to agree with that;
      // items 4 to 8 stay pending without one. A module with two assets gets two jobs.
      if (n <= 3) {
        item.status = "annotating";
        Job j{Fmt("job-{}-{:02}", m.id, n), m.id, c.id, item.id, s.id, st.userId, "dispatched", "",
              a.date + " 09:00:00",         1};
        st.jobs[j.id] = j;
      }
      st.items[item.id] = item;
    }
  }
}

Json CollectionJson(const State& st, const Collection& c) {
  int items = 0, jobs = 0;
  // Counts are taken by scanning all items and jobs on each call, so there is no stored counter to
  // keep in step when records change.
  for (const auto& [id, i] : st.items) items += i.collectionId == c.id ? 1 : 0;
  for (const auto& [id, j] : st.jobs) jobs += j.collectionId == c.id ? 1 : 0;
  return {{"id", c.id},
          {"moduleId", c.moduleId},
          {"name", c.name},
          {"description", c.description},
          {"assetType", c.assetType},
          {"modality", c.modality},
          {"dimension", c.dimension},
          {"status", c.status},
          {"itemCount", items},
          {"jobCount", jobs}};
}

Json ItemJson(const Item& i) {
  return {{"id", i.id},           {"collectionId", i.collectionId},
          {"assetId", i.assetId}, {"assetType", i.assetType},
          {"title", i.title},     {"status", i.status}};
}

Json JobJson(const Job& j) {
  Json out = {{"id", j.id},
              {"collectionId", j.collectionId},
              {"itemId", j.itemId},
              {"schemaId", j.schemaId},
              {"assignee", j.assignee},
              {"status", j.status},
              {"priority", j.priority},
              {"updatedAt", j.updatedAt}};
  if (!j.reason.empty()) out["reason"] = j.reason;
  return out;
}

Json LabelJson(const Label& l) {
  return {{"id", l.id}, {"assetType", l.assetType}, {"jobId", l.jobId}, {"data", l.data}};
}

Json AssetJson(const Asset& a) {
  return {{"id", a.id},
          {"assetType", a.type},
          {"title", a.title},
          {"modality", a.modality},
          {"patientIndex", a.patientIndex},
          {"patientName", a.patientName},
          {"date", a.date}};
}

Json ClassJson(const Class& c) {
  Json out = {{"id", c.id},
              {"schemaId", c.schemaId},
              {"name", c.name},
              {"classCode", c.classCode},
              {"colorHex", c.colorHex}};
  if (!c.geometry.empty()) out["segmentation"] = {{"geometry", c.geometry}};
  return out;
}

Json Page(const httplib::Request& req, const Json& all, const char* pageKey, const char* sizeKey) {
  int page = PositiveOr(Param(req, pageKey), 1);
  int size = PositiveOr(Param(req, sizeKey), 20);
  Json records = Json::array();
  // Page 3 of size 20 starts at index 40 and stops before 60. Widening before the multiplication
  // keeps large query values from overflowing int. A start past the end gives empty records with
  // the full total.
  size_t from = static_cast<size_t>(page - 1) * static_cast<size_t>(size);
  for (size_t i = from; i < all.size() && i < from + static_cast<size_t>(size); ++i) {
    records.push_back(all[i]);
  }
  return {{"records", records}, {"total", all.size()}, {pageKey, page}, {sizeKey, size}};
}

}  // namespace kelbar::sandbox::gt
