// Downloads: payloads that are not JSON envelopes. Files stream through a
// fixed buffer into a temporary file beside the destination, renamed over it
// only when the whole body arrived; on any failure nothing that looks
// complete is left and an existing destination stays intact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/client.h"

namespace kelbar::client {

// source: a download-centre path (escaped as one segment under
// /api/v1/webconsole/downloadcenter/download/) or a full http(s) address.
// Errors: "HTTP %d" for status >= 400; transport and file errors unchanged.
Result<std::int64_t> DownloadToFile(Client& c, const std::string& source, const std::string& dest);

// GET path (+ query) into dest. Status >= 400: "下载失败 (HTTP %d): %s" with
// the body text; no file is created.
Status DownloadBinary(Client& c, const std::string& path, const Query& query,
                      const std::string& dest);

struct RawDownload {
  std::string body;
  Headers headers;
};
// Whole reply in memory. body: JSON-encoded when given ("序列化请求体失败: %w").
// Status >= 400: "请求失败 (HTTP %d): %s".
Result<RawDownload> DownloadRaw(Client& c, const std::string& method, const std::string& path,
                                const std::optional<Json>& body, const Query& query);

// GET /api/v1/webconsole/project/pybridge/download/%s/%s into dest.
Result<std::int64_t> DownloadPyBridgeXml(Client& c, const std::string& moduleId,
                                         const std::string& taskId, const std::string& dest);

}  // namespace kelbar::client
