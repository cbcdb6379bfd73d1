// The gold-standard annotation database and annotation jobs.
#include "services.h"

namespace kelbar::sandbox {

void RegisterAnnotationRoutes(httplib::Server&, Services&) {}

}  // namespace kelbar::sandbox
