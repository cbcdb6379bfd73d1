// The gold-standard annotation database of every module: collections with
// members, schemas, classes and measurement items, items made from the
// module's own studies and slides, annotation jobs, labels and the review
// state. Held in memory for the life of the sandbox, behind one mutex.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/reply.h"
#include "state/store.h"

namespace kelbar::sandbox::gt {

struct Collection {
  std::string id, moduleId, name, description, assetType, modality, dimension, status;
  std::vector<std::string> annotators, reviewers;
};

struct Schema {
  std::string id, collectionId, name, description, schemaType;
};

struct Class {
  std::string id, schemaId, name, classCode, colorHex, geometry;
};

// One asset of a module: a DICOM study or a pathology slide.
struct Asset {
  std::string id, type, title, patientIndex, patientName, date, modality;
};

struct Item {
  std::string id, collectionId, assetId, assetType, title,
      status;  // status: pending|annotating|closed
};

// dispatched -> submitted -> completed, or submitted -> rejected -> submitted.
struct Job {
  std::string id, moduleId, collectionId, itemId, schemaId, assignee, status, reason, updatedAt;
  int priority = 0;
};

struct Label {
  std::string id, moduleId, assetType, jobId;
  nlohmann::json data;
};

struct State {
  std::mutex mutex;
  std::map<std::string, Collection> collections;
  std::map<std::string, Schema> schemas;
  std::map<std::string, Class> classes;
  std::map<std::string, std::vector<Asset>> assets;  // by module, in catalogue order
  std::map<std::string, Item> items;
  std::map<std::string, Job> jobs;
  std::map<std::string, Label> labels;
  std::set<std::pair<std::string, std::string>> closedReviews;  // (item, schema)
  std::string userId;                                           // the demo user: owner of "mine"
  int next = 1;

  std::string NewId(const std::string& prefix) { return prefix + "-" + std::to_string(next++); }
  const Asset* FindAsset(const std::string& moduleId, const std::string& id) const;
};

// One collection per module with its schema, classes, items and three
// dispatched jobs.
void Seed(State& st, const Store& store);

Json CollectionJson(const State& st, const Collection& c);
Json ItemJson(const Item& i);
Json JobJson(const Job& j);
Json LabelJson(const Label& l);
Json AssetJson(const Asset& a);
Json ClassJson(const Class& c);

// Page of a list: {"records", "total", "page", "pageSize"} from the query's
// page/pageSize (1 and 20 when absent or not positive).
Json Page(const httplib::Request& req, const Json& all, const char* pageKey = "page",
          const char* sizeKey = "pageSize");

}  // namespace kelbar::sandbox::gt
