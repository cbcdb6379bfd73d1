#include "importer/apply.h"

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

void ApplyPatients(const ImportManifest& m, Ledger& ledger, int limit,
                   const CreatePatientFn& create, const ApplyReportFn& report) {
  const size_t n = PatientsToTake(m, limit);
  for (size_t i = 0; i < n; ++i) {
    const PatientManifest& p = m.patients[i];
    const std::string recordKey = PatientRecordKey(p);
    if (std::string index = SettledPatientIndex(ledger, p); !index.empty()) {
      report({ApplyEvent::Kind::Exists, &p, index, {}});
      continue;
    }
    (void)ledger.Begin(recordKey, Json{{"patientsName", p.patientsName}});
    auto created = create(p);
    if (!created) {
      (void)ledger.Fail(recordKey, Json{{"patientsName", p.patientsName}}, created.error().message);
      report({ApplyEvent::Kind::Failed, &p, {}, created.error().message});
      continue;
    }
    std::string index = PatientIndexOf(*created);
    (void)ledger.Ok(recordKey, Json{{"patientIndex", index}, {"patientsName", p.patientsName}});
    report({ApplyEvent::Kind::Created, &p, index, {}});
  }
}

}  // namespace kelbar::importer
