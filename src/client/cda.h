// Typed operations of the clinical-document (CDA) classification dictionary.
#pragma once

#include <optional>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// A category or document-type list; nullopt when the reply's data is null.
using CdaList = std::optional<std::vector<Json>>;

// GET /api/v1/webconsole/cda/list/cda_category: the category objects in
// reply order. Transport, HTTP and envelope errors come back as the client
// core produced them; a data that is not a list of objects is a decoding
// error.
Result<CdaList> GetCdaCategories(Client& c);

// Decodes a reply's data text as a list of objects (null: nullopt).
Result<CdaList> DecodeObjectList(std::string_view data);

}  // namespace kelbar::client
