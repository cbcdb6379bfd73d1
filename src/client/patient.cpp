#include "client/patient.h"

namespace kelbar::client {

Result<std::vector<Json>> QueryPatient(Client&, const std::string&, const std::string&,
                                       const std::string&) {
  return Fail("not implemented");
}

Result<Json> AddDiseaseRecord(Client&, const std::string&, const std::string&, const std::string&,
                              const std::string&) {
  return Fail("not implemented");
}

}  // namespace kelbar::client
