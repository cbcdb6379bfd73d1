// Typed operations of the specialty-database catalogue: modules and
// electronic forms. Records whose member order is fixed (ModuleRecord)
// have their own encoder; the rest are lists of server objects kept as JSON.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// One specialty database as the server sends it.
struct ModuleRecord {
  std::string id;
  std::string moduleTitle;
  long long moduleType = 0;
  std::string moduleCode;
};

// One page of modules.
struct ModuleQueryResult {
  std::vector<ModuleRecord> records;
  long long total = 0;
  long long current = 0;
  long long size = 0;
};

// Members in the order id, moduleTitle, moduleType, moduleCode.
OrderedJson ModuleRecordToJson(const ModuleRecord& m);
OrderedJson ModuleRecordsToJson(const std::vector<ModuleRecord>& list);

// Decoders of the reply data: a member of the wrong JSON type is an error;
// null and missing members leave the zero value.
Result<ModuleRecord> DecodeModuleRecord(const Json& j);
Result<std::vector<ModuleRecord>> DecodeModuleList(std::string_view data);
Result<ModuleQueryResult> DecodeModulePage(std::string_view data);

// Keeps the records whose title contains title (case-sensitive, an empty
// title keeps all) and cuts page current of the given size out of them.
ModuleQueryResult PageModules(const std::vector<ModuleRecord>& all, const std::string& title,
                              long long current, long long size);

// Keeps, in order, the records whose lower-cased title or else lower-cased
// code contains the lower-cased keyword; an empty keyword keeps all.
std::vector<ModuleRecord> FilterModules(const std::vector<ModuleRecord>& all,
                                        const std::string& keyword);

// GET /api/v1/webconsole/pub/module/query; when that fails in any way, the
// account's module list filtered and paged locally.
Result<ModuleQueryResult> QueryModuleByTitle(Client& c, const std::string& title, long long current,
                                             long long size);

// GET /api/v1/webconsole/study/mymodulelist, filtered by the keyword.
Result<std::vector<ModuleRecord>> GetUserModules(Client& c, const std::string& keyword);

// GET /api/v1/webconsole/eform/newform?formId=.
Result<Json> GetEformFields(Client& c, const std::string& formId);

// GET /api/v1/webconsole/eform/patient/formdata/{module}/{patient}/{stage}
// [?formCode=&formId=], each only when non-empty.
Result<Json> GetPatientFormData(Client& c, const std::string& moduleId,
                                const std::string& patientIndex, const std::string& opsTage,
                                const std::string& formId, const std::string& formCode);

// POST /api/v1/webconsole/eform/patient/save/{module}/{patient}/{stage} with
// the form as JSON. The reply's data, or null when it does not decode.
Result<Json> SavePatientForm(Client& c, const std::string& moduleId,
                             const std::string& patientIndex, const std::string& opsTage,
                             const Json& form);

namespace catalogue {
// data decoded as a list of objects (null elements kept); null and an empty
// data give null.
Result<Json> ObjectList(std::string_view data);
// An integer member: a whole number, or absent/null (0).
Result<long long> IntMember(const Json& j, const char* key);
// A text member: a string, or absent/null ("").
Result<std::string> TextMember(const Json& j, const char* key);
}  // namespace catalogue

}  // namespace kelbar::client
