/*
 * Streams HTTP replies piece by piece under a handler's control. An acceptor thread starts one
 * thread per connection, which reads a single request head and hands the connection to the
 * handler, then closes it. The handler pulls the body and pushes reply bytes through Conn, whose
 * calls report when the client has gone or the server is stopping. Stop signals this with one byte
 * in a wake pipe that is never drained, so every later poll sees it too. Trickle and Endless are
 * ready-made handlers built from the chunked-encoding helpers.
 */
#include "support/stream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/raw_server.h"

namespace kelbar::testing {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

struct StreamServer::Impl {
  Handler handler;
  int listenFd = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // readable once the server is going
  std::atomic<int> requests{0};
  std::mutex mu;
  std::vector<std::thread> threads;
  std::thread acceptor;
  bool stopped = false;

  bool Going() const {
    pollfd p{wake[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // One connection as the handler sees it. It lives on the stack of Serve, so a handler must not
  // keep a reference to it after returning.
  class Connection final : public Conn {
   public:
    Connection(Impl& server, int fd) : server_(server), fd_(fd) {}

    // Reads the head; false when the connection ends first.
    bool ReadHead() {
      size_t end;
      while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore()) return false;
      }
      std::string head = buf_.substr(0, end);
      // What remains in buf_ is the start of the body, which ReadBody uses up before it reads the
      // socket again.
      buf_.erase(0, end + 4);
      size_t sp1 = head.find(' ');
      size_t sp2 = head.find(' ', sp1 + 1);
      method_ = head.substr(0, sp1);
      target_ = head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string lower = Lower(head);
      // The request line always comes before the headers, so even the first header has the CRLF
      // this search begins with.
      const std::string name = "\r\ncontent-length:";
      if (size_t at = lower.find(name); at != std::string::npos) {
        length_ = std::strtoul(lower.c_str() + at + name.size(), nullptr, 10);
      }
      return true;
    }

    const std::string& Method() const override { return method_; }
    const std::string& Target() const override { return target_; }
    size_t ContentLength() const override { return length_; }

    // Consumes and counts body bytes without handing them out. It may return fewer than n: with a
    // length of 10 and 5 bytes buffered, asking for 8 gives 5. A result of 0 means the body is
    // complete, the connection ended or the server is stopping, or n was 0.
    size_t ReadBody(size_t n) override {
      // read_ never passes length_, so the unsigned subtraction cannot wrap.
      n = std::min(n, length_ - read_);
      if (n == 0) return 0;
      while (buf_.empty()) {
        if (!ReadMore()) return 0;
      }
      n = std::min(n, buf_.size());
      buf_.erase(0, n);
      read_ += n;
      return n;
    }

    bool Send(std::string_view bytes) override {
      while (!bytes.empty()) {
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {server_.wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return false;
        if (fds[0].revents & (POLLERR | POLLHUP)) return false;
        // MSG_NOSIGNAL turns a closed client into an error return instead of a SIGPIPE that would
        // end the test binary. A partial send is normal; the loop goes on with the rest.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    }

    // Sleeps by waiting on the wake pipe, so Stop cuts it short: true when the full time passed,
    // false when the server is stopping.
    bool Pause(std::chrono::milliseconds d) override {
      pollfd p{server_.wake[0], POLLIN, 0};
      return ::poll(&p, 1, static_cast<int>(d.count())) == 0;
    }

   private:
    bool ReadMore() {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {server_.wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return false;
      char chunk[256 * 1024];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }

    Impl& server_;
    int fd_;
    std::string buf_;
    std::string method_, target_;
    size_t length_ = 0, read_ = 0;
  };

  void Serve(int fd) {
    Connection c(*this, fd);
    if (c.ReadHead()) {
      // Counted once the head is complete and before the handler runs, so a connection that ends
      // earlier is not counted.
      ++requests;
      handler(c);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
      // Close-on-exec keeps child processes the test starts from inheriting the connection and
      // holding it open.
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu);
      threads.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

StreamServer::StreamServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (::pipe(impl_->wake) != 0) std::abort();
  impl_->listenFd = ListenOnLoopback(&impl_->port);
  // The thread comes last, since it uses the wake pipe and the listening socket at once.
  impl_->acceptor = std::thread([this] { impl_->Accept(); });
}

// May be called repeatedly and from several threads; only the first call writes. It does not wait
// for handlers, which the destructor does.
void StreamServer::Stop() {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  (void)::write(impl_->wake[1], "x", 1);
}

StreamServer::~StreamServer() {
  Stop();
  // With the acceptor gone, no thread can be added while the list is joined. The joins wait for
  // handlers to return, so one that loops must leave when Send or Pause gives false.
  impl_->acceptor.join();
  for (auto& t : impl_->threads) t.join();
  ::close(impl_->listenFd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

std::string StreamServer::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int StreamServer::Requests() const { return impl_->requests.load(); }

// The closing zero-length chunk is never sent, so the client sees a reply that keeps growing by
// one byte per interval until a side gives up.
StreamServer::Handler StreamServer::Trickle(int status, std::string start,
                                            std::chrono::milliseconds every) {
  return [status, start, every](Conn& c) {
    if (!c.Send(ChunkedHead(status)) || !c.Send(Chunk(start))) return;
    while (c.Send(Chunk("x")) && c.Pause(every)) {
    }
  };
}

StreamServer::Handler StreamServer::Endless(int status, char fill, size_t upTo) {
  return [status, fill, upTo](Conn& c) {
    if (!c.Send(ChunkedHead(status, "text/plain"))) return;
    const std::string chunk = Chunk(std::string(64 * 1024, fill));
    // The size is checked between whole chunks, so upTo is rounded up to a multiple of 64 KiB:
    // 100000 sends two chunks, 131072 bytes. With 0 there is no limit.
    for (size_t sent = 0; upTo == 0 || sent < upTo; sent += 64 * 1024) {
      if (!c.Send(chunk)) return;
    }
    // The zero-length chunk ends the body properly, so a client that read everything sees a
    // complete reply.
    c.Send("0\r\n\r\n");
  };
}

std::string StreamServer::ChunkedHead(int status, const std::string& contentType) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
         "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// The size line is in hexadecimal: 65536 bytes are announced as "10000". Empty input yields the
// end-of-body marker, so data chunks need at least one byte.
std::string StreamServer::Chunk(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

}  // namespace kelbar::testing
