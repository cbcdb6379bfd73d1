#include "importer/apply.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transfer/pool.h"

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
//
// The first append that fails breaks the ledger for the rest of the run: no
// creation is begun after it, since nothing would keep the next run from
// sending it again. The outcomes of creations already sent are still
// written where they can be.
class LockedLedger {
 public:
  explicit LockedLedger(Ledger& ledger) : ledger_(ledger) {}

  std::string Settled(const PatientManifest& p) {
    std::lock_guard lock(mu_);
    return SettledPatientIndex(ledger_, p);
  }
  // Why the creation must not be sent, or nothing once the begin record is
  // written.
  std::optional<std::string> Begin(const std::string& recordKey, const Json& data) {
    std::lock_guard lock(mu_);
    if (!broken_) Note(ledger_.Begin(recordKey, data));
    return broken_;
  }
  void Ok(const std::string& recordKey, const Json& data) {
    std::lock_guard lock(mu_);
    Note(ledger_.Ok(recordKey, data));
  }
  void Fail(const std::string& recordKey, const Json& data, const std::string& error) {
    std::lock_guard lock(mu_);
    Note(ledger_.Fail(recordKey, data, error));
  }
  // The first append that failed, if one did.
  std::optional<std::string> Broken() {
    std::lock_guard lock(mu_);
    return broken_;
  }

 private:
  void Note(const Status& appended) {
    if (!appended && !broken_) broken_ = appended.error().message;
  }

  std::mutex mu_;
  Ledger& ledger_;
  std::optional<std::string> broken_;  // under mu_
};

// Before the request: the event of a settled patient or of one that must
// not be sent, or nothing once its begin record is written.
std::optional<ApplyEvent> Start(const PatientManifest& p, LockedLedger& ledger) {
  if (std::string index = ledger.Settled(p); !index.empty()) {
    return ApplyEvent{ApplyEvent::Kind::Exists, &p, index, {}};
  }
  if (auto broken = ledger.Begin(PatientRecordKey(p), Json{{"patientsName", p.patientsName}})) {
    return ApplyEvent{ApplyEvent::Kind::NotSent, &p, {}, *broken};
  }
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

// For each of the first n patients, the one before it with the same record
// key, if any: it must be settled before this one starts.
std::vector<std::optional<size_t>> EarlierWithKey(const ImportManifest& m, size_t n) {
  std::vector<std::optional<size_t>> earlier(n);
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < n; ++i) {
    auto [it, added] = last.try_emplace(m.patients[i].key, i);
    if (!added) earlier[i] = std::exchange(it->second, i);
  }
  return earlier;
}

// Several patients at once on the transfer pool. A patient is begun as it
// is handed out (in manifest order, so the begun patients are always the
// first ones handed out: a killed run leaves open only those being
// created); one that shares its record key with an earlier patient waits
// for that one's outcome and then goes on as a sequential run would.
class ParallelApply {
 public:
  ParallelApply(const ImportManifest& m, size_t n, LockedLedger& ledger,
                const CreatePatientFn& create)
      : m_(m),
        ledger_(ledger),
        create_(create),
        earlier_(EarlierWithKey(m, n)),
        events_(n),
        settled_(n, false) {}

  void Run(int workers, const ApplyReportFn& report) {
    transfer::PoolOptions options;
    options.workers = workers;
    options.handOut = [&](size_t i) {
      if (!earlier_[i]) events_[i] = Start(m_.patients[i], ledger_);
    };
    auto work = [&](size_t i, transfer::StopSignal&) {
      Settle guard(*this, i);
      const PatientManifest& p = m_.patients[i];
      if (earlier_[i]) {
        WaitSettled(*earlier_[i]);
        events_[i] = ApplyOne(p, ledger_, create_);
      } else if (!events_[i]) {
        events_[i] = Finish(p, ledger_, create_);
      }
      return transfer::ItemEnd::kDone;
    };
    auto reportOne = [&](size_t i, const std::optional<std::string>& crash) {
      if (crash) {
        report({ApplyEvent::Kind::Failed, &m_.patients[i], {}, transfer::CrashText(crash)});
      } else {
        report(*events_[i]);
      }
    };
    transfer::RunOrdered(events_.size(), options, work, reportOne);
  }

 private:
  // Marks a patient settled when its work ends, also when it threw.
  struct Settle {
    Settle(ParallelApply& a, size_t i) : a_(a), i_(i) {}
    ~Settle() {
      {
        std::lock_guard lock(a_.mu_);
        a_.settled_[i_] = true;
      }
      a_.cv_.notify_all();
    }
    ParallelApply& a_;
    size_t i_;
  };

  // The earlier patient was handed out before this one, so it is being
  // worked on already: the wait always ends.
  void WaitSettled(size_t i) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return settled_[i]; });
  }

  const ImportManifest& m_;
  LockedLedger& ledger_;
  const CreatePatientFn& create_;
  const std::vector<std::optional<size_t>> earlier_;
  // Each written by the patient's own hand-out or work only, read after
  // the pool has seen it finish.
  std::vector<std::optional<ApplyEvent>> events_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> settled_;  // under mu_
};

}  // namespace

Status ApplyPatients(const ImportManifest& m, Ledger& ledger, int limit,
                     const CreatePatientFn& create, const ApplyReportFn& report, int workers) {
  LockedLedger locked(ledger);
  ParallelApply(m, PatientsToTake(m, limit), locked, create).Run(workers, report);
  if (auto broken = locked.Broken()) return kelbar::Fail(*broken);
  return {};
}

}  // namespace kelbar::importer
