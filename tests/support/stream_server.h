// A loopback HTTP/1.1 server whose handler writes each reply itself, piece
// by piece, for as long as the client keeps reading: replies that never
// end, that trickle, or that read an upload slowly. One request per
// connection; the connection closes when the handler returns. When the
// server is destroyed every Send and Pause of a handler still running
// fails at once, so a test never waits on a handler.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace kelbar::testing {

class StreamServer {
 public:
  // One connection as a handler sees it: the request head has been read,
  // its body has not.
  class Conn {
   public:
    virtual ~Conn() = default;
    virtual const std::string& Method() const = 0;
    virtual const std::string& Target() const = 0;  // path and query as sent
    virtual size_t ContentLength() const = 0;
    // Reads up to n bytes of the request body; 0 at its end, or once the
    // client or the server is gone.
    virtual size_t ReadBody(size_t n) = 0;
    // Writes bytes; false once the client stopped reading (closed) or the
    // server is going.
    virtual bool Send(std::string_view bytes) = 0;
    // Waits d, or less when the server is going (then false).
    virtual bool Pause(std::chrono::milliseconds d) = 0;
  };
  using Handler = std::function<void(Conn&)>;

  explicit StreamServer(Handler handler);
  ~StreamServer();
  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string Url() const;
  // Requests whose head was read so far.
  int Requests() const;
  // Ends every handler's Send and Pause from now on (as the destructor
  // does first).
  void Stop();

  // A chunked reply of the status whose body begins with `start` and then
  // gains one byte every `every`, for as long as the client reads.
  static Handler Trickle(int status, std::string start, std::chrono::milliseconds every);
  // A chunked reply of the status whose body is `fill` bytes in 64 KiB
  // chunks as fast as the client reads; with upTo > 0 it ends properly
  // after about that many bytes (a bound for clients that never stop).
  static Handler Endless(int status, char fill, size_t upTo = 0);

  // The head of a 200 (or other status) reply with a chunked body.
  static std::string ChunkedHead(int status, const std::string& contentType = "application/json");
  // One chunk of a chunked body.
  static std::string Chunk(std::string_view bytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs fn on a thread of its own and waits for it at most `within`. Still
// running then, the test fails and release() (stopping a server, letting a
// held reply go) makes fn end. fn's result.
template <class F>
auto WithinTime(F fn, const std::function<void()>& release,
                std::chrono::seconds within = std::chrono::seconds(30)) {
  auto done = std::async(std::launch::async, std::move(fn));
  if (done.wait_for(within) != std::future_status::ready) {
    ADD_FAILURE() << "still running after " << within.count() << " s";
    release();
  }
  return done.get();
}

}  // namespace kelbar::testing
