// Typed operations of the BigQuery advanced query: the field tree and the
// custom query with its result record.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace kelbar::client {

// The page of result rows of a custom query. Records keep the column order
// in which the server wrote them.
struct BigQueryData {
  std::vector<OrderedJson> records;
  long long total = 0;
  long long current = 0;
  long long size = 0;
};

struct BigQueryResult {
  std::vector<Json> fields;
  BigQueryData data;
};

// Members fields, data (records, total, current, size) in this order; the
// objects inside with their keys ascending, as every generic map.
OrderedJson BigQueryResultToJson(const BigQueryResult& r);
// A member of the wrong JSON type is an error; null and missing members
// leave the zero value.
Result<BigQueryResult> DecodeBigQueryResult(std::string_view data);

// GET /api/v1/webconsole/search/load/tree/{module}: the root node as JSON
// (an object, or null).
Result<Json> GetBigQueryTree(Client& c, const std::string& moduleId);
// GET /api/v1/webconsole/search/tree/{module}/{node}: the subtree.
Result<Json> GetBigQueryNodes(Client& c, const std::string& moduleId, const std::string& nodeId);

// POST /api/v1/webconsole/search/query/custom/{module}?current=&size=[&queueId=]
// with the query body as JSON.
Result<BigQueryResult> BigQueryCustom(Client& c, const std::string& moduleId, const Json& body,
                                      const std::string& queueId, long long current,
                                      long long size);

}  // namespace kelbar::client
