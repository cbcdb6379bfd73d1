#include "importer/apply.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelbar::importer {

using Json = nlohmann::json;

std::string PatientRecordKey(const PatientManifest& p) { return "patient:" + p.key; }

size_t PatientsToTake(const ImportManifest& m, int limit) {
  size_t n = m.patients.size();
  if (limit > 0 && static_cast<size_t>(limit) < n) n = static_cast<size_t>(limit);
  return n;
}

std::string PatientIndexOf(const Json& reply) {
  if (!reply.is_object()) return {};
  for (const char* name : {"patientIndex", "patientsIndex"}) {
    auto it = reply.find(name);
    if (it != reply.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

std::string SettledPatientIndex(const Ledger& ledger, const PatientManifest& p) {
  const LedgerEntry* e = ledger.Get(PatientRecordKey(p));
  if (e == nullptr || e->state != kStateOk) return {};
  return e->DataString("patientIndex");
}

namespace {

// Ledger keeps its entries in memory with no lock of its own, and a lookup
// hands out views that the next append may move: every call goes through
// this one lock, and lookups return copies.
class LockedLedger {
 public:
  explicit LockedLedger(Ledger& ledger) : ledger_(ledger) {}

  std::string Settled(const PatientManifest& p) {
    std::lock_guard lock(mu_);
    return SettledPatientIndex(ledger_, p);
  }
  void Begin(const std::string& recordKey, const Json& data) {
    std::lock_guard lock(mu_);
    (void)ledger_.Begin(recordKey, data);
  }
  void Ok(const std::string& recordKey, const Json& data) {
    std::lock_guard lock(mu_);
    (void)ledger_.Ok(recordKey, data);
  }
  void Fail(const std::string& recordKey, const Json& data, const std::string& error) {
    std::lock_guard lock(mu_);
    (void)ledger_.Fail(recordKey, data, error);
  }

 private:
  std::mutex mu_;
  Ledger& ledger_;
};

// Before the request: the event of a settled patient, or nothing once its
// begin record is written.
std::optional<ApplyEvent> Start(const PatientManifest& p, LockedLedger& ledger) {
  if (std::string index = ledger.Settled(p); !index.empty()) {
    return ApplyEvent{ApplyEvent::Kind::Exists, &p, index, {}};
  }
  ledger.Begin(PatientRecordKey(p), Json{{"patientsName", p.patientsName}});
  return std::nullopt;
}

// The request and its outcome record.
ApplyEvent Finish(const PatientManifest& p, LockedLedger& ledger, const CreatePatientFn& create) {
  const std::string recordKey = PatientRecordKey(p);
  auto created = create(p);
  if (!created) {
    ledger.Fail(recordKey, Json{{"patientsName", p.patientsName}}, created.error().message);
    return {ApplyEvent::Kind::Failed, &p, {}, created.error().message};
  }
  std::string index = PatientIndexOf(*created);
  ledger.Ok(recordKey, Json{{"patientIndex", index}, {"patientsName", p.patientsName}});
  return {ApplyEvent::Kind::Created, &p, index, {}};
}

ApplyEvent ApplyOne(const PatientManifest& p, LockedLedger& ledger, const CreatePatientFn& create) {
  if (auto settled = Start(p, ledger)) return std::move(*settled);
  return Finish(p, ledger, create);
}

// The indices of the first n patients grouped by record key, each group in
// manifest order, the groups in the order of their first patient.
std::vector<std::vector<size_t>> GroupByRecordKey(const ImportManifest& m, size_t n) {
  std::vector<std::vector<size_t>> groups;
  std::unordered_map<std::string_view, size_t> groupOf;
  for (size_t i = 0; i < n; ++i) {
    auto [it, added] = groupOf.try_emplace(m.patients[i].key, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  return groups;
}

// Workers take the groups in order; the calling thread reports the outcomes
// in manifest order as they become available.
class ParallelApply {
 public:
  ParallelApply(const ImportManifest& m, size_t n, LockedLedger& ledger,
                const CreatePatientFn& create)
      : m_(m), ledger_(ledger), create_(create), groups_(GroupByRecordKey(m, n)), done_(n) {}

  // Stops handing out patients and waits for the workers, also when report
  // threw: no worker outlives the run.
  ~ParallelApply() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    for (auto& t : threads_) t.join();
  }
  ParallelApply(const ParallelApply&) = delete;
  ParallelApply& operator=(const ParallelApply&) = delete;

  void Run(int workers, const ApplyReportFn& report) {
    const size_t count = std::min(static_cast<size_t>(workers), groups_.size());
    threads_.reserve(count);
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
    for (size_t i = 0; i < done_.size(); ++i) {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return done_[i].has_value() || error_; });
      if (!done_[i]) return Abandon(lock, i, report);
      ApplyEvent ev = std::move(*done_[i]);
      lock.unlock();
      report(ev);
    }
  }

 private:
  void Work() {
    try {
      for (;;) {
        size_t g;
        std::optional<ApplyEvent> settled;
        {
          std::lock_guard lock(mu_);
          if (stop_ || next_ == groups_.size()) return;
          g = next_++;
          // Handing out and the begin record go together, so the begun
          // patients are always the first ones handed out: a killed run
          // leaves open only the patients it was creating, never more than
          // there are workers.
          settled = Start(m_.patients[groups_[g].front()], ledger_);
        }
        const std::vector<size_t>& group = groups_[g];
        const PatientManifest& first = m_.patients[group.front()];
        Store(group.front(), settled ? std::move(*settled) : Finish(first, ledger_, create_));
        for (size_t k = 1; k < group.size(); ++k) {
          Store(group[k], ApplyOne(m_.patients[group[k]], ledger_, create_));
        }
      }
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!error_) error_ = std::current_exception();
      stop_ = true;
      cv_.notify_all();
    }
  }

  void Store(size_t i, ApplyEvent ev) {
    std::lock_guard lock(mu_);
    done_[i] = std::move(ev);
    cv_.notify_all();
  }

  // A worker threw: wait for the others, report the outcomes that still
  // follow on without a gap from patient i on, and rethrow.
  void Abandon(std::unique_lock<std::mutex>& lock, size_t i, const ApplyReportFn& report) {
    stop_ = true;
    lock.unlock();
    for (auto& t : threads_) t.join();
    threads_.clear();
    for (; i < done_.size() && done_[i]; ++i) report(*done_[i]);
    std::rethrow_exception(error_);
  }

  const ImportManifest& m_;
  LockedLedger& ledger_;
  const CreatePatientFn& create_;
  const std::vector<std::vector<size_t>> groups_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::optional<ApplyEvent>> done_;  // under mu_
  size_t next_ = 0;                              // the next group to hand out, under mu_
  bool stop_ = false;                            // under mu_
  std::exception_ptr error_;                     // under mu_
  std::vector<std::thread> threads_;
};

}  // namespace

void ApplyPatients(const ImportManifest& m, Ledger& ledger, int limit,
                   const CreatePatientFn& create, const ApplyReportFn& report, int workers) {
  const size_t n = PatientsToTake(m, limit);
  LockedLedger locked(ledger);
  if (workers <= 1) {
    for (size_t i = 0; i < n; ++i) report(ApplyOne(m.patients[i], locked, create));
    return;
  }
  ParallelApply(m, n, locked, create).Run(workers, report);
}

}  // namespace kelbar::importer
