#include "client/download.h"

#include <algorithm>
#include <charconv>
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
// blocks whatever the size of the file. A body smaller than one block is
// held only at its own size and written once, at the end.
constexpr size_t kWriteBlock = 1 << 20;
// The first allocation of a body's buffer; it doubles up to a block.
constexpr size_t kFirstBuffer = 64 << 10;

// Writes blocks on a thread of its own, so that receiving the next block
// overlaps writing the last one: the two copies (socket to buffer, buffer to
// page cache) then run on two cores instead of one after the other.
class BlockWriter {
 public:
  explicit BlockWriter(fs::AtomicFile& file) : file_(file) {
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

  // Takes a filled block and hands back an empty buffer of the same
  // capacity (waits while the previous block is still being written). A
  // failed write is returned here or by Finish.
  Status Submit(std::string& filled) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !busy_; });
    if (error_) return std::unexpected(*error_);
    std::swap(filled, block_);
    filled.clear();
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
      auto st = file_.Write(block_);
      lock.lock();
      if (!st && !error_) error_ = st.error();
      busy_ = false;
      cv_.notify_all();
    }
  }

  fs::AtomicFile& file_;
  std::string block_;  // the block being written, or the spare
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Error> error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
};

// The destination of a download: an fs::AtomicFile filled in whole blocks,
// by a BlockWriter once the body passes one block. Until Commit the
// destination is untouched; without a Commit the temporary file is removed.
class StreamedFile {
 public:
  StreamedFile() = default;
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile() { writer_.reset(); }  // before file_ goes

  // sizeHint: the body's announced length (0 when unknown), the first
  // buffer's size when it fits in a block: a small file then costs one
  // allocation of its own size.
  Status Open(const std::string& dest, std::int64_t sizeHint = 0) {
    if (sizeHint > 0 && static_cast<std::uint64_t>(sizeHint) <= kWriteBlock) {
      buf_.reserve(static_cast<size_t>(sizeHint));
    }
    fs::AtomicFileOptions options;
    options.mode = 0666;  // as any new file: the umask decides
    options.makeParents = true;
    options.unnamedWhenNew = true;
    // A download can be fetched again; waiting for the disk on every file
    // would cost the transfer most of its speed.
    options.sync = false;
    return file_.Open(dest, options);
  }

  Status Write(const char* data, size_t size) {
    written_ += static_cast<std::int64_t>(size);
    // Whole blocks only, so every write but the last is exactly one block.
    while (size > 0) {
      if (buf_.capacity() < kWriteBlock && buf_.size() + size > buf_.capacity()) {
        buf_.reserve(std::min(kWriteBlock,
                              std::max({kFirstBuffer, buf_.capacity() * 2, buf_.size() + size})));
      }
      size_t n = std::min(size, kWriteBlock - buf_.size());
      buf_.append(data, n);
      data += n;
      size -= n;
      if (buf_.size() == kWriteBlock) {
        if (!writer_) writer_.emplace(file_);
        auto st = writer_->Submit(buf_);
        if (!st) return st;
      }
    }
    return {};
  }

  // Writes what is left; the file is then complete but not yet in place.
  Status Finish() {
    if (writer_) {
      if (!buf_.empty()) {
        auto st = writer_->Submit(buf_);
        if (!st) return st;
      }
      auto finished = writer_->Finish();
      writer_.reset();
      if (!finished) return finished;
    } else if (!buf_.empty()) {
      auto st = file_.Write(buf_);
      if (!st) return st;
    }
    buf_ = std::string();
    return {};
  }

  Status Commit() { return file_.Commit(); }

  // Where the finished body can be read before Commit.
  Result<std::string> ReadablePath() { return file_.ContentPath(); }

  bool IsOpen() const { return file_.IsOpen(); }
  std::int64_t Written() const { return written_; }

 private:
  fs::AtomicFile file_;
  std::string buf_;                    // the block being filled
  std::optional<BlockWriter> writer_;  // writes into file_
  std::int64_t written_ = 0;
};

// Streams an accepted reply into a StreamedFile; an error reply is either
// skipped or collected in memory for the error text. No file is created for
// an error reply.
class FileSink final : public BodySink {
 public:
  FileSink(StreamedFile& file, std::string dest, bool keepErrorBody, const FetchHooks& hooks)
      : file_(file), dest_(std::move(dest)), keepErrorBody_(keepErrorBody), hooks_(hooks) {}

  bool Begin(int status, const Headers& headers) override {
    status_ = status;
    retryAfter_ = FindHeader(headers, "Retry-After");
    if (status >= 400) return keepErrorBody_;
    std::int64_t announced = 0;
    const std::string length = FindHeader(headers, "Content-Length");
    std::from_chars(length.data(), length.data() + length.size(), announced);
    auto opened = file_.Open(dest_, announced);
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
    if (hooks_.received) hooks_.received(data, size);
    auto written = file_.Write(data, size);
    if (!written) {
      fileError_ = written.error();
      return false;
    }
    return true;
  }

  bool Progress(std::int64_t received, std::int64_t total) override {
    if (!hooks_.progress) return true;
    if (!hooks_.progress(received, total)) {
      cancelled_ = true;
      return false;
    }
    return true;
  }

  void ErrorBodyCut() override { errorBodyCut_ = true; }

  int status_ = 0;
  std::string errorBody_;
  bool errorBodyCut_ = false;
  std::string retryAfter_;
  std::optional<Error> fileError_;
  bool cancelled_ = false;

 private:
  StreamedFile& file_;
  std::string dest_;
  bool keepErrorBody_;
  const FetchHooks& hooks_;
};

bool TransientStatus(int status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

// GETs pathOrUrl and, for a status below 400, replaces dest with the body
// (once hooks.verify, if any, accepts it).
FileFetch FetchToFile(Client& c, std::string_view pathOrUrl, const std::string& dest,
                      bool keepErrorBody, const FetchHooks& hooks = {},
                      NamedBy namedBy = NamedBy::kUser) {
  FileFetch out;
  auto fail = [&](Error e) {
    out.error = std::move(e);
    return out;
  };
  auto req = c.NewRequest("GET", pathOrUrl, std::nullopt, namedBy);
  if (!req) return fail(req.error());
  StreamedFile file;
  FetchHooks withMeter;
  const FetchHooks* used = &hooks;
  if (!hooks.progress && c.meter != nullptr) {
    withMeter = hooks;
    withMeter.progress = [m = c.meter](std::int64_t received, std::int64_t total) {
      return m->Update(received, total);
    };
    used = &withMeter;
  }
  FileSink sink(file, dest, keepErrorBody, *used);
  auto sent = c.SendStreaming(*req, sink);
  if (used == &withMeter) c.meter->Done();
  if (sink.cancelled_) {
    out.cancelled = true;
    return fail(Error{"已取消"});
  }
  // An error status decides the outcome even if the skipped body made the
  // transfer end early.
  if (sink.status_ >= 400) {
    out.status = sink.status_;
    out.errorBody = std::move(sink.errorBody_);
    out.errorBodyCut = sink.errorBodyCut_;
    out.transient = TransientStatus(sink.status_);
    out.retryAfter = std::move(sink.retryAfter_);
    return fail(Error{"HTTP " + std::to_string(sink.status_)});
  }
  // A file error is the cause of an aborted transfer: report it, not the
  // transport's "failed writing" echo of it.
  if (sink.fileError_) return fail(*sink.fileError_);
  if (!sent) {
    out.transient = true;  // no reply, a reset or a time-out
    return fail(sent.error());
  }
  out.status = *sent;
  if (*sent >= 400) {
    out.transient = TransientStatus(*sent);
    return fail(Error{"HTTP " + std::to_string(*sent)});
  }
  if (!file.IsOpen()) {  // a reply without a body still yields a file
    auto opened = file.Open(dest);
    if (!opened) return fail(opened.error());
  }
  if (auto finished = file.Finish(); !finished) return fail(finished.error());
  if (hooks.verify) {
    auto readable = file.ReadablePath();
    if (!readable) return fail(readable.error());
    if (auto checked = hooks.verify(*readable); !checked) {
      out.rejected = true;
      return fail(checked.error());
    }
  }
  if (auto committed = file.Commit(); !committed) return fail(committed.error());
  out.bytes = file.Written();
  return out;
}

}  // namespace

Result<std::string> DownloadTarget(const std::string& source) {
  if (source.starts_with("http://") || source.starts_with("https://")) return source;
  auto seg = PathSegment(source);
  if (!seg) return std::unexpected(seg.error());
  return "/api/v1/webconsole/downloadcenter/download/" + *seg;
}

Result<std::int64_t> DownloadToFile(Client& c, const std::string& source, const std::string& dest,
                                    NamedBy namedBy) {
  auto target = DownloadTarget(source);
  if (!target) return std::unexpected(target.error());
  auto got = FetchToFile(c, *target, dest, false, {}, namedBy);
  if (got.error) return std::unexpected(*got.error);
  return got.bytes;
}

FileFetch FetchFile(Client& c, const std::string& source, const std::string& dest,
                    const FetchHooks& hooks) {
  auto target = DownloadTarget(source);
  if (!target) {
    FileFetch out;
    out.error = target.error();
    return out;
  }
  return FetchToFile(c, *target, dest, false, hooks, NamedBy::kServer);
}

FileFetch FetchPath(Client& c, const std::string& path, const std::string& dest,
                    const FetchHooks& hooks) {
  return FetchToFile(c, path, dest, false, hooks);
}

Status DownloadBinary(Client& c, const std::string& path, const Query& query,
                      const std::string& dest) {
  auto got = FetchToFile(c, AppendQuery(path, query), dest, true);
  if (got.status >= 400)
    return Fail("下载失败 (HTTP " + std::to_string(got.status) + "): " + got.errorBody +
                (got.errorBodyCut ? ErrorBodyCutNote(c.replyLimits().errorBody) : ""));
  if (got.error) return std::unexpected(*got.error);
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
  if (got.error) return std::unexpected(*got.error);
  return got.bytes;
}

}  // namespace kelbar::client
