/*
 * Serves scripted HTTP replies from raw sockets. An acceptor thread gives each connection a thread
 * of its own, which parses requests in turn, records them and writes whatever the handler returns.
 * The recorded requests are shared under a mutex. A wake pipe joins the waits for input: its one
 * byte is never read, so once written it stays readable for every thread that polls it.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kelbar::testing {

// Connection threads hold a pointer to this object, so it must outlive them; the destructor joins
// them all before it goes.
struct RawServer::Impl {
  Handler handler;
  int listenFd = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // written to at shutdown
  mutable std::mutex mu;
  std::vector<RawRequest> requests;
  std::vector<int> connections;  // open ones, shut down at the end
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Reads until the connection ends or shutdown; false then.
  bool ReadMore(int fd, std::string& buf) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // The wake pipe is checked first, so shutdown wins even when request bytes are waiting.
    if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return false;
    char chunk[16384];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }

  void Serve(int fd, int connection) {
    std::string buf;
    for (int onConnection = 1;; ++onConnection) {
      size_t end;
      // buf outlives one request: bytes read past the head belong to the body or to the next
      // request on the connection.
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(fd, buf)) return;
      }
      RawRequest req;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t sp1 = head.find(' ');
      size_t sp2 = head.find(' ', sp1 + 1);
      size_t eol = head.find("\r\n");
      req.method = head.substr(0, sp1);
      // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from
      // position 5, "/a".
      req.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
      req.headers = eol == std::string::npos ? "" : head.substr(eol + 2);
      // The leading CRLF lets the first header match as well. Since the name sought starts with
      // CRLF, it matches only at the start of a line, not inside a name such as
      // "X-Content-Length".
      std::string lower = "\r\n" + req.headers;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Stays 0 without a Content-Length header, so such a request counts as having no body.
      size_t length = 0;
      const std::string name = "\r\ncontent-length:";
      if (size_t at = lower.find(name); at != std::string::npos) {
        length = std::strtoul(lower.c_str() + at + name.size(), nullptr, 10);
      }
      while (buf.size() < length) {
        if (!ReadMore(fd, buf)) return;
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      req.connection = connection;
      req.onConnection = onConnection;
      {
        // Recorded before the handler runs, so a client that has its reply can rely on the request
        // being listed.
        std::lock_guard lock(mu);
        requests.push_back(req);
      }
      // Called without the lock, so a slow handler does not hold up other connections. Handlers
      // may run on several threads at once and must guard the state they share.
      std::optional<std::string> reply = handler(req);
      if (!reply) return;  // closed without a reply
      for (size_t sent = 0; sent < reply->size();) {
        ssize_t n = ::write(fd, reply->data() + sent, reply->size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    }
  }

  void Accept() {
    for (int connection = 1;; ++connection) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu);
      // The descriptor stays open after Serve returns, only shut down, and is closed in the
      // destructor. Closing it earlier could let its number be reused while it is still listed
      // here.
      connections.push_back(fd);
      threads.emplace_back([this, fd, connection] {
        Serve(fd, connection);
        ::shutdown(fd, SHUT_RDWR);  // the client sees the close now
      });
    }
  }
};

// The port is left at 0 in the address, which makes the kernel pick a free one; getsockname then
// reads back which.
int ListenOnLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

RawServer::RawServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (::pipe(impl_->wake) != 0) std::abort();
  impl_->listenFd = ListenOnLoopback(&impl_->port);
  // Started last, because the acceptor uses the handler, the wake pipe and the listening socket
  // straight away.
  impl_->acceptor = std::thread([this] { impl_->Accept(); });
}

RawServer::~RawServer() {
  // Every wait of the server ends here: its polls see the wake pipe, and a
  // reply blocked on a client that stopped reading fails once its
  // connection is shut down.
  (void)::write(impl_->wake[1], "x", 1);
  // Once the acceptor has ended, no connection or thread can be added, so both lists are walked
  // without the lock.
  impl_->acceptor.join();
  for (int fd : impl_->connections) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : impl_->threads) t.join();
  // Only after the joins, when no thread can still use these descriptors.
  for (int fd : impl_->connections) ::close(fd);
  ::close(impl_->listenFd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

std::string RawServer::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<RawRequest> RawServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

// Content-Length tells the client where the body ends, so the connection can stay open: "{}" is
// announced as 2 bytes.
std::string RawServer::Json(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kelbar::testing
