// The imaging publish workflow and dataset browsing and downloads.
#include "services.h"

namespace kelbar::sandbox {

void RegisterDatasetRoutes(httplib::Server&, Services&) {}

}  // namespace kelbar::sandbox
