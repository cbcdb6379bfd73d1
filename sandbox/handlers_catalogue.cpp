// Modules, AI tasks, the download centre, electronic forms, the BigQuery
// field tree and query engine, and research queues.
#include "services.h"

namespace kelbar::sandbox {

void RegisterCatalogueRoutes(httplib::Server&, Services&) {}

}  // namespace kelbar::sandbox
