// The sandbox's data: the generated catalogue (immutable after start-up) and
// what clients changed (registered patients, new enrolments, committed
// tasks). Changes are saved to the state file, when one is configured,
// before they become visible, so a reply never reports something a restart
// would forget.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "state/model.h"
#include "util/result.h"

namespace kelbar::sandbox {

struct SopRef {
  const Patient* patient;
  const Study* study;
  const Series* series;
  int instanceNumber;  // 1-based
};

struct SlideRef {
  const Patient* patient;
  const Slide* slide;
};

struct AddOutcome {
  Patient patient;
  bool created = false;   // a new patient was registered
  bool enrolled = false;  // the patient got a first record in this module
};

class Store {
 public:
  Store(Catalog catalog, std::string stateFile);

  // Reads the state file when it exists. A file written for another seed,
  // or one that does not decode, is an error: starting anyway would hide or
  // overwrite what it holds.
  Status Load();

  const Catalog& catalog() const { return catalog_; }
  const Module* FindModule(const std::string& id) const;

  // Copies, so that callers never race with registrations.
  std::optional<Patient> FindPatient(const std::string& index) const;
  std::vector<Patient> Search(const std::string& moduleId, const std::string& name,
                              const std::string& number) const;
  bool InModule(const Patient& p, const std::string& moduleId) const;

  // Registers a patient's first record in a module. A patient with the same
  // name and record number is reused; each is created at most once.
  Result<AddOutcome> AddDiseaseRecord(const std::string& moduleId, const std::string& name,
                                      const std::string& number, const std::string& certificate);

  // Generated imaging and documents (registered patients have none yet).
  std::optional<SopRef> FindSop(const std::string& sopUid) const;
  const Study* FindStudy(const Patient& p, const std::string& studyUid) const;
  std::optional<SlideRef> FindSlide(const std::string& id) const;
  const CdaDocument* FindDocument(const std::string& id, const Patient** owner) const;
  const Examination* FindExam(const std::string& id, const Patient** owner) const;

  // AI tasks: the state as the platform reports it, and committing results.
  std::optional<AiTask> FindTask(const std::string& moduleId, const std::string& id) const;
  Status CommitTask(const std::string& moduleId, const std::string& id);

 private:
  Status SaveLocked() const;  // caller holds mutex_
  Patient WithEnrolments(const Patient& p) const;

  const Catalog catalog_;
  const std::string stateFile_;
  std::map<std::string, const Patient*> byIndex_;
  std::map<std::string, SopRef> sops_;
  std::map<std::string, SlideRef> slides_;

  mutable std::mutex mutex_;
  std::vector<Patient> created_;
  std::map<std::string, std::set<std::string>> enrolments_;  // generated patient → extra modules
  std::set<std::string> committedTasks_;
  int nextNo_;
};

}  // namespace kelbar::sandbox
