// Typed operations of the clinical-document (CDA) classification dictionary.
#pragma once

#include <string>

#include "client/client.h"

namespace kelbar::client {

// GET /api/v1/webconsole/cda/list/cda_category: the category objects as a
// JSON list in reply order, or null when the reply's data is null.
// Transport, HTTP and envelope errors come back as the client core produced
// them; a data that is not a list of objects is a decoding error.
Result<Json> GetCdaCategories(Client& c);

// GET /api/v1/webconsole/cda/list/cda_types/{categoryCode}: the document
// types of one category, decoded like the categories. The code is escaped
// as one path segment ("." and ".." refused before any request).
Result<Json> GetCdaTypes(Client& c, const std::string& categoryCode);

}  // namespace kelbar::client
