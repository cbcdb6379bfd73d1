// Downloads: payloads that are not JSON envelopes. Files stream through a
// fixed buffer into a temporary file (see fs::AtomicFile), put in place only
// when the whole body arrived; on any failure nothing that looks complete is
// left and an existing destination stays intact.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/client.h"

namespace kelbar::client {

// source: a download-centre path (escaped as one segment under
// /api/v1/webconsole/downloadcenter/download/) or a full http(s) address,
// which gets the credentials as namedBy says.
// Errors: "HTTP %d" for status >= 400; transport and file errors unchanged.
Result<std::int64_t> DownloadToFile(Client& c, const std::string& source, const std::string& dest,
                                    NamedBy namedBy = NamedBy::kUser);

// The address of a download source as DownloadToFile reads it: a full
// address as it is, anything else one download-centre path segment.
Result<std::string> DownloadTarget(const std::string& source);

// Hooks of one file transfer.
struct FetchHooks {
  // Checks the complete body before it gets its final name; path is where
  // it lies until then. An error keeps it from the destination.
  std::function<Status(const std::string& path)> verify;
  // Bytes so far and the announced size (0 when unknown), now and then
  // while the transfer runs; false cancels it.
  std::function<bool(std::int64_t received, std::int64_t total)> progress;
  // Every piece of an accepted body, in order, as it arrives (a digest
  // computed while the bytes stream in).
  std::function<void(const char* data, size_t size)> received;
};

// The outcome of FetchFile, with what a caller needs to decide on a retry.
struct FileFetch {
  std::int64_t bytes = 0;
  int status = 0;              // the final HTTP status; 0 when no reply came
  std::optional<Error> error;  // set on every failure
  bool transient = false;      // a transport failure, or HTTP 429/502/503/504
  bool rejected = false;       // verify refused the body
  bool cancelled = false;      // progress cancelled the transfer
  std::string retryAfter;      // the Retry-After of a refused reply
  std::string errorBody;       // the body of an error reply, when kept
  bool errorBodyCut = false;   // that body stopped at the error-body limit
};

// DownloadToFile of a source a server reply named (a full address gets the
// credentials only on the platform's origin), with hooks and the whole
// outcome: errors as there, a refused body with the verify error, a
// cancelled transfer with "已取消".
FileFetch FetchFile(Client& c, const std::string& source, const std::string& dest,
                    const FetchHooks& hooks);

// FetchFile of a path on the platform ("/api/...").
FileFetch FetchPath(Client& c, const std::string& path, const std::string& dest,
                    const FetchHooks& hooks);

// GET path (+ query) into dest. Status >= 400: "下载失败 (HTTP %d): %s" with
// the body text; no file is created.
Status DownloadBinary(Client& c, const std::string& path, const Query& query,
                      const std::string& dest);

struct RawDownload {
  std::string body;
  Headers headers;
};
// Whole reply in memory. body: JSON-encoded when given ("序列化请求体失败: <error>" when it cannot be).
// Status >= 400: "请求失败 (HTTP %d): %s".
Result<RawDownload> DownloadRaw(Client& c, const std::string& method, const std::string& path,
                                const std::optional<Json>& body, const Query& query);

// GET /api/v1/webconsole/project/pybridge/download/%s/%s into dest.
Result<std::int64_t> DownloadPyBridgeXml(Client& c, const std::string& moduleId,
                                         const std::string& taskId, const std::string& dest);

}  // namespace kelbar::client
