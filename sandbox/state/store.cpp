/*
 * Keeps a generated catalogue of patients, imaging, documents and tasks together with the changes
 * made to it, and answers lookups over both. The constructor indexes the catalogue by pointer,
 * Load then adds what an earlier run saved, and from there AddDiseaseRecord and CommitTask change
 * the state. Both edit memory under mutex_, write the whole state through SaveLocked and take the
 * edit back if that fails. The catalogue itself is const, so lookups that touch nothing else take
 * no lock, while readers of created_, enrolments_ or committedTasks_ hold mutex_ and return
 * copies.
 */
#include "state/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

using Json = nlohmann::ordered_json;

bool Contains(const std::string& hay, const std::string& needle) {
  return needle.empty() || hay.find(needle) != std::string::npos;
}

// Writes the whole file beside its destination, flushes it to disk and
// renames it over the destination, so a crash leaves the old or the new state.
Status WriteAtomically(const std::string& path, const std::string& content) {
  // The process id keeps two processes from sharing a temporary file. Staying in the same
  // directory lets the rename work, since rename cannot cross file systems.
  std::string tmp = Fmt("{}.tmp.{}", path, getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Fmt("无法写入状态文件 {}: {}", tmp, std::strerror(errno)));
  size_t done = 0;
  while (done < content.size()) {
    // write may take only part of the data, so each turn continues at done; a call interrupted by
    // a signal is retried rather than reported.
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close and unlink may overwrite errno, so the cause is kept first.
      int e = errno;
      close(fd);
      unlink(tmp.c_str());
      return Fail(Fmt("写入状态文件失败: {}", std::strerror(e)));
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(tmp.c_str());
    return Fail("写入状态文件失败: " + std::string(std::strerror(errno)));
  }
  // Comes after the flush: renaming first could, on a crash, leave the real name on content that
  // had not reached the disk.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    return Fail(Fmt("替换状态文件失败: {}", std::strerror(e)));
  }
  return {};
}

}  // namespace

// The indexes hold pointers into catalog_, which is const, so its elements stay where they are.
// nextNo_ reads catalog_, not the moved-from parameter, which works because catalog_ is declared
// first. With 12 patients it starts at 13, or at 12 if one of them is the bulk patient.
Store::Store(Catalog catalog, std::string stateFile)
    : catalog_(std::move(catalog)),
      stateFile_(std::move(stateFile)),
      // Registered patients are numbered on from the generated ones; the
      // bulk patient has a number of its own.
      nextNo_(static_cast<int>(catalog_.patients.size()) + (catalog_.hasBulkPatient ? 0 : 1)) {
  for (const Patient& p : catalog_.patients) {
    byIndex_[p.index] = &p;
    for (const Study& st : p.studies) {
      for (const Series& se : st.series) {
        for (size_t i = 0; i < se.sopUids.size(); ++i) {
          // Instance numbers follow the position in sopUids, so the first UID is instance 1.
          sops_[se.sopUids[i]] = {&p, &st, &se, static_cast<int>(i) + 1};
        }
      }
    }
    for (const Slide& s : p.slides) slides_[s.id] = {&p, &s};
  }
}

// To be called at most once, before any registration: it appends to created_, so a second call
// would list the saved patients twice.
Status Store::Load() {
  if (stateFile_.empty()) return {};
  std::ifstream in(stateFile_, std::ios::binary);
  if (!in) return {};  // first start: the file appears with the first registration
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions switched off, bad JSON comes back as a discarded value; a missing or mistyped
  // field further down throws and is caught at the end.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return Fail(Fmt("状态文件 {} 不是有效的 JSON", stateFile_));
  }
  try {
    if (j.value("seed", std::uint64_t{0}) != catalog_.seed) {
      return Fail(Fmt("状态文件 {} 由种子 {} 生成, 与当前种子 {} 不符", stateFile_,
                      j.value("seed", std::uint64_t{0}), catalog_.seed));
    }
    std::lock_guard lock(mutex_);
    for (const auto& r : j.at("patients")) {
      Patient p;
      p.index = r.at("patientIndex").get<std::string>();
      p.name = r.at("patientsName").get<std::string>();
      p.recordNo = r.value("patientsID", "");
      p.certificate = r.value("patientsCertificate", "");
      p.createdAt = r.value("createdAt", "");
      for (const auto& m : r.at("modules")) p.modules.insert(m.get<std::string>());
      // Not stored in the file; being in this list implies it.
      p.created = true;
      created_.push_back(std::move(p));
    }
    for (const auto& [index, mods] : j.at("enrolments").items()) {
      for (const auto& m : mods) enrolments_[index].insert(m.get<std::string>());
    }
    for (const auto& t : j.at("committedTasks")) committedTasks_.insert(t.get<std::string>());
    // Replaces the start value taken from the catalogue, so numbers given out before a restart are
    // not used again.
    nextNo_ = j.at("nextNo").get<int>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(Fmt("状态文件 {} 内容无效: {}", stateFile_, e.what()));
  }
  return {};
}

// Writes the full state, not a difference, so the caller makes its change first. Without a state
// file it succeeds and the changes live in memory only.
Status Store::SaveLocked() const {
  if (stateFile_.empty()) return {};
  Json j = {{"version", 1}, {"seed", catalog_.seed}, {"nextNo", nextNo_}};
  Json patients = Json::array();
  for (const Patient& p : created_) {
    patients.push_back({{"patientIndex", p.index},
                        {"patientsName", p.name},
                        {"patientsID", p.recordNo},
                        {"patientsCertificate", p.certificate},
                        {"modules", p.modules},
                        {"createdAt", p.createdAt}});
  }
  j["patients"] = std::move(patients);
  // Set even when there are no enrolments, because Load reads this key with at() and would reject
  // a file lacking it.
  j["enrolments"] = Json::object();
  for (const auto& [index, mods] : enrolments_) j["enrolments"][index] = mods;
  j["committedTasks"] = committedTasks_;
  return WriteAtomically(stateFile_, j.dump(2) + "\n");
}

const Module* Store::FindModule(const std::string& id) const {
  for (const Module& m : catalog_.modules) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// The caller holds mutex_, since enrolments_ is read here. Only catalogue patients need this
// merge; registered ones carry added modules in their own set.
Patient Store::WithEnrolments(const Patient& p) const {
  Patient copy = p;
  if (auto it = enrolments_.find(p.index); it != enrolments_.end()) {
    copy.modules.insert(it->second.begin(), it->second.end());
  }
  return copy;
}

std::optional<Patient> Store::FindPatient(const std::string& index) const {
  std::lock_guard lock(mutex_);
  if (auto it = byIndex_.find(index); it != byIndex_.end()) return WithEnrolments(*it->second);
  for (const Patient& p : created_) {
    if (p.index == index) return p;
  }
  return std::nullopt;
}

// Looks only at the patient passed in. Take it from FindPatient, because one straight from the
// catalogue lacks later enrolments.
bool Store::InModule(const Patient& p, const std::string& moduleId) const {
  return p.modules.contains(moduleId);
}

// Both texts match as substrings and an empty one matches everything, so two empty texts list the
// whole module. Catalogue patients come first, then registered ones.
std::vector<Patient> Store::Search(const std::string& moduleId, const std::string& name,
                                   const std::string& number) const {
  std::vector<Patient> out;
  std::lock_guard lock(mutex_);
  auto consider = [&](const Patient& p) {
    if (p.modules.contains(moduleId) && Contains(p.name, name) && Contains(p.recordNo, number)) {
      out.push_back(p);
    }
  };
  for (const Patient& p : catalog_.patients) consider(WithEnrolments(p));
  for (const Patient& p : created_) consider(p);
  return out;
}

Result<AddOutcome> Store::AddDiseaseRecord(const std::string& moduleId, const std::string& name,
                                           const std::string& number,
                                           const std::string& certificate) {
  // Held across search, change and save, so two equal requests cannot both register the patient.
  // The certificate plays no part in the match, and a patient found keeps the stored one.
  std::lock_guard lock(mutex_);
  auto same = [&](const Patient& p) { return p.name == name && p.recordNo == number; };
  for (const Patient& p : catalog_.patients) {
    if (!same(p)) continue;
    Patient cur = WithEnrolments(p);
    if (cur.modules.contains(moduleId)) return AddOutcome{cur, false, false};
    enrolments_[p.index].insert(moduleId);
    if (auto st = SaveLocked(); !st) {
      // The module was found absent under this same lock, so erasing it undoes just this change.
      enrolments_[p.index].erase(moduleId);
      return std::unexpected(st.error());
    }
    return AddOutcome{WithEnrolments(p), false, true};
  }
  for (Patient& p : created_) {
    if (!same(p)) continue;
    if (p.modules.contains(moduleId)) return AddOutcome{p, false, false};
    p.modules.insert(moduleId);
    if (auto st = SaveLocked(); !st) {
      p.modules.erase(moduleId);
      return std::unexpected(st.error());
    }
    return AddOutcome{p, false, true};
  }
  Patient p;
  // With nextNo_ at 13 this gives PI100013.
  p.index = Fmt("PI{:06}", 100000 + nextNo_);
  p.name = name;
  p.recordNo = number;
  p.certificate = certificate;
  p.modules.insert(moduleId);
  p.createdAt = LocalNow();
  p.created = true;
  created_.push_back(p);
  // Raised before saving so that the file holds the next free number; a failed save gives the
  // number back.
  ++nextNo_;
  if (auto st = SaveLocked(); !st) {
    created_.pop_back();
    --nextNo_;
    return std::unexpected(st.error());
  }
  return AddOutcome{p, true, true};
}

// No lock: sops_ is filled in the constructor and only read afterwards. The pointers in the result
// are valid as long as the store.
std::optional<SopRef> Store::FindSop(const std::string& sopUid) const {
  if (auto it = sops_.find(sopUid); it != sops_.end()) return it->second;
  return std::nullopt;
}

const Study* Store::FindStudy(const Patient& p, const std::string& studyUid) const {
  for (const Study& st : p.studies) {
    if (st.uid == studyUid) return &st;
  }
  return nullptr;
}

std::optional<SlideRef> Store::FindSlide(const std::string& id) const {
  if (auto it = slides_.find(id); it != slides_.end()) return it->second;
  return std::nullopt;
}

// owner must not be null. It is set only on a hit, so the caller checks the result before using
// it.
const CdaDocument* Store::FindDocument(const std::string& id, const Patient** owner) const {
  for (const Patient& p : catalog_.patients) {
    for (const CdaDocument& d : p.documents) {
      if (d.id == id) {
        *owner = &p;
        return &d;
      }
    }
  }
  return nullptr;
}

const Examination* Store::FindExam(const std::string& id, const Patient** owner) const {
  for (const Patient& p : catalog_.patients) {
    for (const Examination& e : p.exams) {
      if (e.id == id) {
        *owner = &p;
        return &e;
      }
    }
  }
  return nullptr;
}

std::optional<AiTask> Store::FindTask(const std::string& moduleId, const std::string& id) const {
  std::lock_guard lock(mutex_);
  // Iterates by value, so marking t as committed leaves the catalogue alone.
  for (AiTask t : catalog_.tasks) {
    if (t.moduleId != moduleId || t.id != id) continue;
    if (committedTasks_.contains(t.id)) t.committed = true;
    return t;
  }
  return std::nullopt;
}

Status Store::CommitTask(const std::string& moduleId, const std::string& id) {
  auto t = FindTask(moduleId, id);
  if (!t) return Fail("任务不存在: " + id);
  if (t->status != "COMPLETED") return Fail(Fmt("任务状态为 {}，无法提交入库", t->status));
  // Locked only now because FindTask takes the same non-recursive mutex. If another thread commits
  // the task in between, the insert adds nothing and this call succeeds without saving again.
  std::lock_guard lock(mutex_);
  if (!committedTasks_.insert(id).second) return {};
  if (auto st = SaveLocked(); !st) {
    committedTasks_.erase(id);
    return st;
  }
  return {};
}

}  // namespace kelbar::sandbox
