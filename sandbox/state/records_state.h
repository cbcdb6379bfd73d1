// What clients change in the clinical-record areas: adverse events, scale
// answers, follow-up records, attached media and follow-up SOPs. Seeded
// from the catalogue at start-up and kept in memory only (the state file
// holds registered patients); one mutex guards it all.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/reply.h"
#include "server/services.h"

namespace kelbar::sandbox {

struct SopRecord {
  std::string uuid, moduleId, windowId, title, status, creatorId, createTime, body;
};

struct RecordsState {
  std::mutex mutex;
  int next = 1;  // serial of the ids handed out
  // Adverse events by module; each carries patientIndex.
  std::map<std::string, std::vector<Json>> events;
  // Saved scale answers by "patientIndex/scaleId".
  std::map<std::string, Json> answers;
  // Follow-up records by "moduleId/patientIndex".
  std::map<std::string, std::vector<Json>> follows;
  // Attached media by kind ("dicom", "wsi", "video", "image") and
  // "moduleId/patientIndex".
  std::map<std::string, std::map<std::string, std::vector<Json>>> attached;
  // SOPs by module, in creation order.
  std::map<std::string, std::vector<SopRecord>> sops;

  std::string NextId(const std::string& prefix);
};

// Seeds the state from the catalogue (same seed, same state).
std::shared_ptr<RecordsState> SeedRecords(const Catalog& catalog);

// "2024-05-01 08:30:00"-style time for a day offset from 2022-01-01.
std::string RecordTime(int dayOffset, int minutes);

namespace records {

// The adverse-event names the sandbox draws from.
extern const std::vector<std::string> kEventNames;
// FNV-1a of text, starting from seed.
std::uint64_t Hash(const std::string& text, std::uint64_t seed);
// "a/b": the key of the per-patient maps.
std::string Key(const std::string& a, const std::string& b);
// The scale catalogue: categories, scales with their questions, one by id.
Json ScaleCategories();
const std::vector<Json>& Scales();
const Json* FindScale(const std::string& id);
Json FollowRecord(const std::string& id, const std::string& title, const std::string& date,
                  const std::string& type, const std::string& status);

}  // namespace records

void RegisterMediaRoutes(httplib::Server& server, Services& s,
                         const std::shared_ptr<RecordsState>& st);
void RegisterSopRoutes(httplib::Server& server, Services& s,
                       const std::shared_ptr<RecordsState>& st);

}  // namespace kelbar::sandbox
