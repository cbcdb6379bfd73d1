#include "client/download.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "json/json_text.h"
#include "util/atomic_file.h"

namespace kelbar::client {
namespace {

// The body is written in blocks of this size, whatever the sizes of the
// chunks libcurl hands over: few system calls, and memory stays at two
// blocks whatever the size of the file.
constexpr size_t kWriteBlock = 1 << 20;

// Writes blocks on a thread of its own, so that receiving the next block
// overlaps writing the last one: the two copies (socket to buffer, buffer to
// page cache) then run on two cores instead of one after the other.
class BlockWriter {
 public:
  explicit BlockWriter(fs::AtomicFile& file)
      : file_(file), block_(std::make_unique<char[]>(kWriteBlock)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~BlockWriter() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Takes a filled block and hands back a free buffer (waits while the
  // previous block is still being written). A failed write is returned here
  // or by Finish.
  Status Submit(std::unique_ptr<char[]>& filled, size_t len) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    if (error_) return std::unexpected(*error_);
    std::swap(filled, block_);
    len_ = len;
    busy_ = true;
    cv_.notify_all();
    return {};
  }

  // Waits for the last block; the first write error, if any.
  Status Finish() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return busy_ || stop_; });
      if (stop_) return;
      lock.unlock();
      auto st = file_.Write(std::string_view(block_.get(), len_));
      lock.lock();
      if (!st && !error_) error_ = st.error();
      busy_ = false;
      cv_.notify_all();
    }
  }

  fs::AtomicFile& file_;
  std::unique_ptr<char[]> block_;  // the block being written, or the spare
  size_t len_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Error> error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
};

// The destination of a download: an fs::AtomicFile filled in whole blocks by
// a BlockWriter. Until Commit the destination is untouched; without a
// Commit the temporary file is removed.
class StreamedFile {
 public:
  StreamedFile() = default;
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile() { writer_.reset(); }  // before file_ goes

  Status Open(const std::string& dest) {
    fs::AtomicFileOptions options;
    options.mode = 0666;  // as any new file: the umask decides
    options.makeParents = true;
    // A download can be fetched again; waiting for the disk on every file
    // would cost the transfer most of its speed.
    options.sync = false;
    auto opened = file_.Open(dest, options);
    if (!opened) return opened;
    buf_ = std::make_unique<char[]>(kWriteBlock);
    writer_.emplace(file_);
    return {};
  }

  Status Write(const char* data, size_t size) {
    written_ += static_cast<std::int64_t>(size);
    // Whole blocks only, so every write but the last is exactly one block.
    while (size > 0) {
      size_t n = std::min(size, kWriteBlock - used_);
      std::memcpy(buf_.get() + used_, data, n);
      used_ += n;
      data += n;
      size -= n;
      if (used_ == kWriteBlock) {
        auto st = Flush();
        if (!st) return st;
      }
    }
    return {};
  }

  Status Commit() {
    auto flushed = Flush();
    if (!flushed) return flushed;
    auto finished = writer_->Finish();
    if (!finished) return finished;
    writer_.reset();
    return file_.Commit();
  }

  bool IsOpen() const { return file_.IsOpen(); }
  std::int64_t Written() const { return written_; }

 private:
  Status Flush() {
    if (used_ == 0) return {};
    size_t len = used_;
    used_ = 0;
    return writer_->Submit(buf_, len);
  }

  fs::AtomicFile file_;
  std::unique_ptr<char[]> buf_;  // the block being filled
  size_t used_ = 0;
  std::optional<BlockWriter> writer_;  // writes into file_
  std::int64_t written_ = 0;
};

// Streams an accepted reply into a StreamedFile; an error reply is either
// skipped or collected in memory for the error text. No file is created for
// an error reply.
class FileSink final : public BodySink {
 public:
  FileSink(StreamedFile& file, std::string dest, bool keepErrorBody)
      : file_(file), dest_(std::move(dest)), keepErrorBody_(keepErrorBody) {}

  bool Begin(int status, const Headers&) override {
    status_ = status;
    if (status >= 400) return keepErrorBody_;
    auto opened = file_.Open(dest_);
    if (!opened) {
      fileError_ = opened.error();
      return false;
    }
    return true;
  }

  bool Write(const char* data, size_t size) override {
    if (status_ >= 400) {
      errorBody_.append(data, size);
      return true;
    }
    auto written = file_.Write(data, size);
    if (!written) {
      fileError_ = written.error();
      return false;
    }
    return true;
  }

  int status_ = 0;
  std::string errorBody_;
  std::optional<Error> fileError_;

 private:
  StreamedFile& file_;
  std::string dest_;
  bool keepErrorBody_;
};

struct Fetched {
  int status = 0;  // >= 400: no file was written
  std::string errorBody;
  std::int64_t bytes = 0;
};

// GETs pathOrUrl and, for a status below 400, replaces dest with the body.
Result<Fetched> FetchToFile(Client& c, std::string_view pathOrUrl, const std::string& dest,
                            bool keepErrorBody) {
  auto req = c.NewRequest("GET", pathOrUrl);
  if (!req) return std::unexpected(req.error());
  StreamedFile file;
  FileSink sink(file, dest, keepErrorBody);
  auto sent = c.SendStreaming(*req, sink);
  // An error status decides the outcome even if the skipped body made the
  // transfer end early.
  if (sink.status_ >= 400) return Fetched{sink.status_, std::move(sink.errorBody_), 0};
  // A file error is the cause of an aborted transfer: report it, not the
  // transport's "failed writing" echo of it.
  if (sink.fileError_) return std::unexpected(*sink.fileError_);
  if (!sent) return std::unexpected(sent.error());
  if (*sent >= 400) return Fetched{*sent, {}, 0};
  if (!file.IsOpen()) {  // a reply without a body still yields a file
    auto opened = file.Open(dest);
    if (!opened) return std::unexpected(opened.error());
  }
  auto committed = file.Commit();
  if (!committed) return std::unexpected(committed.error());
  return Fetched{*sent, {}, file.Written()};
}

}  // namespace

Result<std::int64_t> DownloadToFile(Client& c, const std::string& source, const std::string& dest) {
  std::string target = source;
  if (!source.starts_with("http://") && !source.starts_with("https://")) {
    auto seg = PathSegment(source);
    if (!seg) return std::unexpected(seg.error());
    target = "/api/v1/webconsole/downloadcenter/download/" + *seg;
  }
  auto got = FetchToFile(c, target, dest, false);
  if (!got) return std::unexpected(got.error());
  if (got->status >= 400) return Fail("HTTP " + std::to_string(got->status));
  return got->bytes;
}

Status DownloadBinary(Client& c, const std::string& path, const Query& query,
                      const std::string& dest) {
  auto got = FetchToFile(c, AppendQuery(path, query), dest, true);
  if (!got) return std::unexpected(got.error());
  if (got->status >= 400)
    return Fail("下载失败 (HTTP " + std::to_string(got->status) + "): " + got->errorBody);
  return {};
}

Result<RawDownload> DownloadRaw(Client& c, const std::string& method, const std::string& path,
                                const std::optional<Json>& body, const Query& query) {
  std::optional<std::string> payload;
  if (body) {
    auto text = jsonfmt::CompactChecked(*body);
    if (!text) return Fail("序列化请求体失败: " + text.error().message);
    payload = std::move(*text);
  }
  auto req = c.NewRequest(method, AppendQuery(path, query), payload);
  if (!req) return std::unexpected(req.error());
  if (payload) req->SetHeader("Content-Type", "application/json");
  auto resp = c.Send(*req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 400)
    return Fail("请求失败 (HTTP " + std::to_string(resp->status) + "): " + resp->body);
  return RawDownload{std::move(resp->body), std::move(resp->headers)};
}

Result<std::int64_t> DownloadPyBridgeXml(Client& c, const std::string& moduleId,
                                         const std::string& taskId, const std::string& dest) {
  auto path = FormatPath("/api/v1/webconsole/project/pybridge/download/%s/%s", {moduleId, taskId});
  if (!path) return std::unexpected(path.error());
  auto got = FetchToFile(c, *path, dest, false);
  if (!got) return std::unexpected(got.error());
  if (got->status >= 400) return Fail("HTTP " + std::to_string(got->status));
  return got->bytes;
}

}  // namespace kelbar::client
