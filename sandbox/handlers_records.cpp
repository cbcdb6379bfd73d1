// Adverse and clinical events, scales, follow-up records, media lists and
// follow-up SOPs.
#include "services.h"

namespace kelbar::sandbox {

void RegisterRecordsRoutes(httplib::Server&, Services&) {}

}  // namespace kelbar::sandbox
