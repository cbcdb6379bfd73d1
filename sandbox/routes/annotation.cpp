// The gold-standard annotation database: collections, members, measurement
// items, schemas, classes and items. The module's asset catalogue and the
// overview figures are in annotation_assets.cpp, the annotation work in
// annotation_jobs.cpp.
#include <algorithm>
#include <memory>

#include "routes/gtdb.h"
#include "server/services.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace gt {

namespace {

// Gives a pointer into the state, so callers change the stored collection directly. A collection
// of another module is reported like a missing one. On null the 404 has already been sent, and the
// caller must return without replying.
Collection* FindCollection(Call& c, const std::string& id) {
  auto it = c.st.collections.find(id);
  if (it == c.st.collections.end() || it->second.moduleId != c.module) {
    SendFailure(c.res, 404, "集合不存在: " + id);
    return nullptr;
  }
  return &it->second;
}

// A schema does not record its module, so that is checked through its collection. A schema whose
// collection has been deleted therefore counts as not found. The contains test must come first,
// because the index operator would otherwise insert an empty collection.
Schema* FindSchema(Call& c, const std::string& id) {
  auto it = c.st.schemas.find(id);
  if (it == c.st.schemas.end() || !c.st.collections.contains(it->second.collectionId) ||
      c.st.collections[it->second.collectionId].moduleId != c.module) {
    SendFailure(c.res, 404, "标注体系不存在: " + id);
    return nullptr;
  }
  return &it->second;
}

// Classes know only their schema, so the collection is reached through it, and a class whose
// schema is gone is left out. An empty schemaId means all schemas of the collection.
Json ClassesOf(const State& st, const std::string& collectionId, const std::string& schemaId) {
  Json list = Json::array();
  for (const auto& [id, k] : st.classes) {
    auto s = st.schemas.find(k.schemaId);
    if (s == st.schemas.end() || s->second.collectionId != collectionId) continue;
    if (!schemaId.empty() && k.schemaId != schemaId) continue;
    list.push_back(ClassJson(k));
  }
  return list;
}

// The classes are gathered anew for each reply, so later edits to them show up without touching
// the schema.
Json SchemaJson(const State& st, const Schema& s) {
  return {{"id", s.id},
          {"collectionId", s.collectionId},
          {"name", s.name},
          {"description", s.description},
          {"schemaType", s.schemaType},
          {"classes", ClassesOf(st, s.collectionId, s.id)}};
}

void CollectionRoutes(httplib::Server& sv, const Store& store, const std::shared_ptr<State>& st) {
  const std::string one = "/collections/" + kSeg;
  Route(sv, Method::Get, "/collections", store, st, [](Call& c) {
    Json list = Json::array();
    std::string type = Param(c.req, "assetType");
    for (const auto& [id, col] : c.st.collections) {
      if (col.moduleId == c.module && (type.empty() || col.assetType == type)) {
        list.push_back(CollectionJson(c.st, col));
      }
    }
    SendData(c.res, list);
  });
  // Creates or updates, depending on the body. With an id the collection must already exist in
  // this module; without one a name is required and a new id is issued.
  Route(sv, Method::Post, "/collections", store, st, [](Call& c) {
    auto body = ObjectBody(c);
    if (!body) return;
    std::string id = Text(*body, "id");
    Collection* col = nullptr;
    if (!id.empty()) {
      if (!(col = FindCollection(c, id))) return;
    } else {
      if (Text(*body, "name").empty()) return SendFailure(c.res, 400, "集合名称不能为空");
      id = c.st.NewId("gtc");
      // The assignment yields a reference to the stored entry, so the field loop below writes into
      // the state and not into a copy. The values are positional and must follow the member order
      // of Collection.
      col = &(c.st.collections[id] = {id, c.module, "", "", "dicom", "", "2d", "active", {}, {}});
    }
    // Only keys present in the body are written: an update keeps its other fields, and a new
    // collection keeps its defaults, such as dicom and 2d. The first element spells out std::pair
    // so that the type of the list can be deduced.
    for (auto [key, field] : {std::pair{"name", &Collection::name},
                              {"description", &Collection::description},
                              {"assetType", &Collection::assetType},
                              {"modality", &Collection::modality},
                              {"dimension", &Collection::dimension}}) {
      if (body->contains(key)) col->*field = Text(*body, key);
    }
    SendData(c.res, CollectionJson(c.st, *col));
  });
  Route(sv, Method::Get, one, store, st, [](Call& c) {
    if (auto* col = FindCollection(c, c.Seg(1))) SendData(c.res, CollectionJson(c.st, *col));
  });
  Route(sv, Method::Delete, one, store, st, [](Call& c) {
    // Checks existence and module before erasing. The reply below is built from the path segment,
    // since the entry no longer exists by then.
    if (!FindCollection(c, c.Seg(1))) return;
    c.st.collections.erase(c.Seg(1));
    SendData(c.res, {{"id", c.Seg(1)}, {"deleted", true}});
  });
  Route(sv, Method::Post, one + "/archive", store, st, [](Call& c) {
    auto* col = FindCollection(c, c.Seg(1));
    if (!col) return;
    col->status = "archived";
    SendData(c.res, CollectionJson(c.st, *col));
  });
  // Shared by the read and the write route so that both answer in the same shape. The handlers
  // capture it by value because they are called after this function has returned.
  auto members = [](const Collection& col) {
    return Json{
        {"collectionId", col.id}, {"annotatorIds", col.annotators}, {"reviewerIds", col.reviewers}};
  };
  Route(sv, Method::Get, one + "/members", store, st, [members](Call& c) {
    if (auto* col = FindCollection(c, c.Seg(1))) SendData(c.res, members(*col));
  });
  Route(sv, Method::Post, one + "/members", store, st, [members](Call& c) {
    auto* col = FindCollection(c, c.Seg(1));
    // The body is read only once the collection is found; otherwise a second reply could follow
    // the 404.
    auto body = col ? ObjectBody(c) : std::nullopt;
    if (!body) return;
    // A given list replaces the old one as a whole: posting one annotator to a collection with two
    // leaves one. An absent key leaves its list alone.
    if (body->contains("annotatorIds")) col->annotators = Strings((*body)["annotatorIds"]);
    if (body->contains("reviewerIds")) col->reviewers = Strings((*body)["reviewerIds"]);
    SendData(c.res, members(*col));
  });
  // Measurement items are not stored but derived from the classes, two for each. A class with id
  // cls1 gives cls1-diameter in mm and cls1-area in mm², so renaming a class renames its items
  // while their ids stay.
  Route(sv, Method::Get, one + "/measurement-items", store, st, [](Call& c) {
    if (!FindCollection(c, c.Seg(1))) return;
    std::string schema = Param(c.req, "schemaId"), cls = Param(c.req, "classId");
    Json list = Json::array();
    for (const auto& [id, k] : c.st.classes) {
      auto s = c.st.schemas.find(k.schemaId);
      if (s == c.st.schemas.end() || s->second.collectionId != c.Seg(1)) continue;
      // An empty filter matches everything; when both are given, a class must satisfy both.
      if ((!schema.empty() && k.schemaId != schema) || (!cls.empty() && k.id != cls)) continue;
      list.push_back({{"id", k.id + "-diameter"},
                      {"name", k.name + "最大径"},
                      {"unit", "mm"},
                      {"schemaId", k.schemaId},
                      {"classId", k.id}});
      list.push_back({{"id", k.id + "-area"},
                      {"name", k.name + "面积"},
                      {"unit", "mm²"},
                      {"schemaId", k.schemaId},
                      {"classId", k.id}});
    }
    SendData(c.res, list);
  });
}

void SchemaRoutes(httplib::Server& sv, const Store& store, const std::shared_ptr<State>& st) {
  const std::string one = "/collections/" + kSeg;
  Route(sv, Method::Get, one + "/schemas", store, st, [](Call& c) {
    if (!FindCollection(c, c.Seg(1))) return;
    Json list = Json::array();
    for (const auto& [id, s] : c.st.schemas) {
      if (s.collectionId == c.Seg(1)) list.push_back(SchemaJson(c.st, s));
    }
    SendData(c.res, list);
  });
  Route(sv, Method::Post, one + "/schemas", store, st, [](Call& c) {
    // The conditional keeps the body unread when the collection lookup has already answered.
    auto body = FindCollection(c, c.Seg(1)) ? ObjectBody(c) : std::nullopt;
    if (!body) return;
    if (Text(*body, "name").empty()) return SendFailure(c.res, 400, "体系名称不能为空");
    Schema s{c.st.NewId("sch"), c.Seg(1), Text(*body, "name"), Text(*body, "description"),
             Text(*body, "schemaType")};
    // The state gets a copy under the new id; the local one serves the reply, whose class list is
    // empty for a new schema.
    c.st.schemas[s.id] = s;
    SendData(c.res, SchemaJson(c.st, s));
  });
  Route(sv, Method::Get, "/schemas/" + kSeg, store, st, [](Call& c) {
    if (auto* s = FindSchema(c, c.Seg(1))) SendData(c.res, SchemaJson(c.st, *s));
  });
  Route(sv, Method::Get, one + "/classes", store, st, [](Call& c) {
    if (FindCollection(c, c.Seg(1))) SendData(c.res, ClassesOf(c.st, c.Seg(1), ""));
  });
  Route(sv, Method::Get, one + "/" + kSeg + "/classes", store, st, [](Call& c) {
    // The short circuit matters: each lookup sends its own 404, so the second must not run after
    // the first has failed.
    if (FindCollection(c, c.Seg(1)) && FindSchema(c, c.Seg(2))) {
      SendData(c.res, ClassesOf(c.st, c.Seg(1), c.Seg(2)));
    }
  });
  Route(sv, Method::Post, one + "/" + kSeg + "/classes", store, st, [](Call& c) {
    bool found = FindCollection(c, c.Seg(1)) && FindSchema(c, c.Seg(2));
    auto body = found ? ObjectBody(c) : std::nullopt;
    if (!body) return;
    if (Text(*body, "name").empty()) return SendFailure(c.res, 400, "类别名称不能为空");
    // Geometry sits inside the nested segmentation object; if that is absent or not an object, the
    // class is created with an empty geometry.
    std::string geometry;
    if (body->contains("segmentation") && (*body)["segmentation"].is_object()) {
      geometry = Text((*body)["segmentation"], "geometry");
    }
    Class k{c.st.NewId("cls"),       c.Seg(2), Text(*body, "name"), Text(*body, "classCode"),
            Text(*body, "colorHex"), geometry};
    c.st.classes[k.id] = k;
    SendData(c.res, ClassJson(k));
  });
  // Shared by the update and delete routes. Like the other lookups it answers 404 itself and
  // returns null, so callers just return.
  auto findClass = [](Call& c) -> Class* {
    auto it = c.st.classes.find(c.Seg(1));
    if (it == c.st.classes.end()) {
      SendFailure(c.res, 404, "标注类别不存在: " + c.Seg(1));
      return nullptr;
    }
    return &it->second;
  };
  Route(sv, Method::Put, "/classes/" + kSeg, store, st, [findClass](Call& c) {
    Class* k = findClass(c);
    auto body = k ? ObjectBody(c) : std::nullopt;
    if (!body) return;
    // The schema is not among the editable fields, so an update cannot move a class to another
    // one.
    for (auto [key, field] : {std::pair{"name", &Class::name},
                              {"classCode", &Class::classCode},
                              {"colorHex", &Class::colorHex}}) {
      if (body->contains(key)) k->*field = Text(*body, key);
    }
    // Without a segmentation object the stored geometry is kept.
    if (body->contains("segmentation") && (*body)["segmentation"].is_object()) {
      k->geometry = Text((*body)["segmentation"], "geometry");
    }
    SendData(c.res, ClassJson(*k));
  });
  Route(sv, Method::Delete, "/classes/" + kSeg, store, st, [findClass](Call& c) {
    if (!findClass(c)) return;
    c.st.classes.erase(c.Seg(1));
    SendData(c.res, {{"id", c.Seg(1)}, {"deleted", true}});
  });
}

void ItemRoutes(httplib::Server& sv, const Store& store, const std::shared_ptr<State>& st) {
  const std::string items = "/collections/" + kSeg + "/items";
  Route(sv, Method::Get, items, store, st, [](Call& c) {
    if (!FindCollection(c, c.Seg(1))) return;
    std::string type = Param(c.req, "assetType"), status = Param(c.req, "status");
    Json list = Json::array();
    for (const auto& [id, i] : c.st.items) {
      if (i.collectionId != c.Seg(1)) continue;
      if ((!type.empty() && i.assetType != type) || (!status.empty() && i.status != status)) {
        continue;
      }
      list.push_back(ItemJson(i));
    }
    // Paging comes after the filters, so pages are cut from the matching items only.
    SendData(c.res, Page(c.req, list));
  });
  // Turns asset ids into items of the collection. Ids that cannot be added do not fail the
  // request; they come back in the skipped list beside the items that were added.
  Route(sv, Method::Post, items, store, st, [](Call& c) {
    auto body = FindCollection(c, c.Seg(1)) ? ObjectBody(c) : std::nullopt;
    if (!body) return;
    Json added = Json::array(), skipped = Json::array();
    for (const std::string& assetId : Strings((*body)["assetIds"])) {
      const Asset* a = c.st.FindAsset(c.module, assetId);
      // Scans the live items, including those added earlier in this loop, so an id given twice in
      // one request is added once and skipped once. An asset may still appear in several
      // collections.
      bool present = std::any_of(c.st.items.begin(), c.st.items.end(), [&](const auto& e) {
        return e.second.collectionId == c.Seg(1) && e.second.assetId == assetId;
      });
      if (!a || present) {
        skipped.push_back(assetId);
        continue;
      }
      // The label joins patient name and title at this moment and is stored with the item, so it
      // does not follow later changes to the asset. New items start as pending.
      Item i{c.st.NewId("it"), c.Seg(1), a->id, a->type, a->patientName + " " + a->title,
             "pending"};
      c.st.items[i.id] = i;
      added.push_back(ItemJson(i));
    }
    SendData(c.res, {{"added", added}, {"skipped", skipped}});
  });
  // Like FindSchema, this reaches the module through the collection, and checks that the
  // collection exists before indexing so that none is created by accident.
  auto findItem = [](Call& c) -> Item* {
    auto it = c.st.items.find(c.Seg(1));
    if (it == c.st.items.end() || !c.st.collections.contains(it->second.collectionId) ||
        c.st.collections[it->second.collectionId].moduleId != c.module) {
      SendFailure(c.res, 404, "条目不存在: " + c.Seg(1));
      return nullptr;
    }
    return &it->second;
  };
  Route(sv, Method::Get, "/items/" + kSeg, store, st, [findItem](Call& c) {
    if (Item* i = findItem(c)) SendData(c.res, ItemJson(*i));
  });
  Route(sv, Method::Delete, "/items/" + kSeg, store, st, [findItem](Call& c) {
    if (!findItem(c)) return;
    c.st.items.erase(c.Seg(1));
    SendData(c.res, {{"id", c.Seg(1)}, {"deleted", true}});
  });
}

}  // namespace
}  // namespace gt

void RegisterAnnotationRoutes(httplib::Server& server, Services& s) {
  // One state is shared by all the route groups below, so an item added through one is visible to
  // the others. Seeding comes first, so that no handler is registered over an empty state. Each
  // call starts from a fresh state.
  auto st = std::make_shared<gt::State>();
  gt::Seed(*st, s.store);
  gt::CollectionRoutes(server, s.store, st);
  gt::SchemaRoutes(server, s.store, st);
  gt::ItemRoutes(server, s.store, st);
  gt::AddAssetRoutes(server, s.store, st);
  gt::RegisterJobRoutes(server, s.store, st);
}

}  // namespace kelbar::sandbox
