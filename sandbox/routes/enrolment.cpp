/*
 * Resolves the module and patient of a path to a Patient copy or sends the 404 itself, so a caller
 * that gets nullopt must return without replying again.
 */
#include "routes/enrolment.h"

#include "server/reply.h"
#include "strfmt.h"

namespace kelbar::sandbox {

std::optional<Patient> EnrolledPatient(const Store& store, const std::string& moduleId,
                                       const std::string& index, httplib::Response& res) {
  auto p = store.FindPatient(index);
  if (!p || !store.InModule(*p, moduleId)) {
    SendFailure(res, 404, Fmt("患者 {} 未在专病库 {} 中登记", index, moduleId));
    return std::nullopt;
  }
  return p;
}

std::optional<Patient> PatientInModule(const Store& store, const std::string& moduleId,
                                       const std::string& index, httplib::Response& res) {
  // Checked first, so that a wrong module is reported as such and not as a missing enrolment.
  if (!store.FindModule(moduleId)) {
    SendFailure(res, 404, "专病库不存在: " + moduleId);
    return std::nullopt;
  }
  return EnrolledPatient(store, moduleId, index, res);
}

}  // namespace kelbar::sandbox
