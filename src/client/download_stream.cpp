/*
 * Copies the body of a GET reply to an output stream piece by piece. StreamTo builds the request
 * and hands a StreamSink to SendStreaming; the sink notes the status first, then sorts each piece
 * by it. StreamTo afterwards reads the sink's fields to fill the result.
 */
#include "client/download_stream.h"

#include <ostream>

namespace kelbar::client {

namespace {

class StreamSink final : public BodySink {
 public:
  StreamSink(std::ostream& out, TransferMeter* meter) : out_(out), meter_(meter) {}

  bool Begin(int status, const Headers&) override {
    status_ = status;
    return true;
  }
  bool Write(const char* data, size_t size) override {
    // Error text is kept aside, so out receives nothing from a reply of 400 or above and bytes_
    // stays 0.
    if (status_ >= 400) {
      errorBody_.append(data, size);
      return true;
    }
    out_.write(data, static_cast<std::streamsize>(size));
    if (!out_) {
      writeFailed_ = true;
      return false;
    }
    bytes_ += static_cast<std::int64_t>(size);
    return true;
  }
  bool Progress(std::int64_t received, std::int64_t total) override {
    return meter_ == nullptr || meter_->Update(received, total);
  }

  void ErrorBodyCut() override { errorBodyCut_ = true; }

  int status_ = 0;
  std::int64_t bytes_ = 0;
  std::string errorBody_;
  bool errorBodyCut_ = false;
  bool writeFailed_ = false;

 private:
  std::ostream& out_;
  TransferMeter* meter_;
};

}  // namespace

StreamFetch StreamTo(Client& c, std::string_view pathOrUrl, std::ostream& out,
                     NamedBy namedBy) {
  StreamFetch got;
  auto req = c.NewRequest("GET", pathOrUrl, std::nullopt, namedBy);
  if (!req) {
    got.error = req.error();
    return got;
  }
  StreamSink sink(out, c.meter);
  auto sent = c.SendStreaming(*req, sink);
  if (c.meter) c.meter->Done();
  // Flushing before the checks below lets a failure that was still hidden in the stream's buffer
  // show up in !out. An HTTP error outranks a write error, which outranks the transport's.
  out.flush();
  got.bytes = sink.bytes_;
  got.status = sink.status_;
  if (sink.status_ >= 400) {
    got.errorBody = std::move(sink.errorBody_);
    got.errorBodyCut = sink.errorBodyCut_;
    got.error = Error("HTTP " + std::to_string(sink.status_));
  } else if (sink.writeFailed_ || !out) {
    got.error = Error("写入标准输出失败");
  } else if (!sent) {
    got.error = sent.error();
  }
  return got;
}

}  // namespace kelbar::client
