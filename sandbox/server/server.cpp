#include "server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "server/reply.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

constexpr size_t kWorkers = 64;

// Everything under the API and the object storage needs credentials, except
// the two logins that hand them out.
bool NeedsAuth(const std::string& path) {
  static const std::string api = std::string(kApi) + "/";
  if (path == api + "apikey/login" || path == api + "user/login") return false;
  return path.starts_with(api) || path.starts_with("/storage/");
}

std::string Clock() {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

}  // namespace

Server::Server(const Options& options, Store& store, Auth& auth)
    : options_(options), services_{options, store, auth, ""} {
  Install();
}

void Server::Install() {
  // One worker per connection, kept for as long as the connection stays
  // open: the library's default of about one per core would make parallel
  // clients wait for each other, and --latency-ms would add up instead of
  // overlapping.
  http_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Headers and body leave in separate writes; with Nagle's algorithm the
  // body would wait for the client's delayed acknowledgement of the headers
  // (about 40 ms on every reply after the first on a kept-alive connection).
  http_.set_tcp_nodelay(true);
  // The library's own options add SO_REUSEPORT, with which a second sandbox
  // on a port already in use binds it too and the two answer in turn.
  // SO_REUSEADDR alone lets a restarted sandbox take its port back at once
  // (past the old connections' TIME_WAIT) and refuses a port that a
  // listener holds.
  http_.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_.set_keep_alive_max_count(1000);
  http_.set_keep_alive_timeout(10);
  http_.set_write_timeout(60, 0);
  http_.set_payload_max_length(16 << 20);
  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (options_.latencyMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.latencyMs));
    }
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      // A request without either header has no body. The library would wait
      // for the peer to close instead, so say so explicitly; the request is
      // the library's own mutable object, handed to us as const.
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    if (NeedsAuth(req.path) && !services_.auth.Authorized(req)) {
      SendHttpError(res, 401, "未登录或会话已过期");
      res.set_header("Connection", "close");  // the body, if any, stays unread
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Also called for error replies that a handler already filled in.
  http_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string msg = res.status == 404 ? Fmt("接口不存在: {} {}", req.method, req.path)
                                            : Fmt("请求失败 (HTTP {})", res.status);
        SendHttpError(res, res.status, msg);
        return httplib::Server::HandlerResponse::Handled;
      }));
  http_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "内部错误";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what += std::string(": ") + e.what();
        } catch (...) {
        }
        SendHttpError(res, 500, what);
      });
  if (!options_.quiet) {
    // The path only: queries and bodies never reach the log.
    http_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::string path = req.path;  // decoded: control characters would forge log lines
      for (char& c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
      }
      std::fprintf(stderr, "%s %s %s %d\n", Clock().c_str(), req.method.c_str(), path.c_str(),
                   res.status);
    });
  }
  RegisterUserRoutes(http_, services_);
  RegisterPatientRoutes(http_, services_);
  RegisterImagingRoutes(http_, services_);
  RegisterExamRoutes(http_, services_);
  RegisterCdaRoutes(http_, services_);
  RegisterCatalogueRoutes(http_, services_);
  RegisterRecordsRoutes(http_, services_);
  RegisterAnnotationRoutes(http_, services_);
  RegisterDatasetRoutes(http_, services_);
  RegisterLabRoutes(http_, services_);
}

namespace {

// The library listens with a backlog of 5: with many clients connecting at
// once, a full queue drops attempts, which clients retry only after a
// second. Listening again on the bound socket raises it.
void RaiseListenBacklog(int port) {
  for (int fd = 3; fd < 1024; ++fd) {
    int accepting = 0;
    socklen_t len = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting) continue;
    sockaddr_storage addr{};
    socklen_t alen = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0) continue;
    int bound = addr.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                : addr.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                    : -1;
    if (bound == port) ::listen(fd, 1024);
  }
}

}  // namespace

Result<int> Server::Bind() {
  const std::string host =
      options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  int port = options_.port;
  if (port == 0) {
    port = http_.bind_to_any_port(options_.host);
    if (port <= 0) return Fail(Fmt("无法监听 {}:0", host));
  } else {
    errno = 0;
    if (!http_.bind_to_port(options_.host, port)) {
      // The library closes the socket after the failed bind, which leaves
      // the bind's errno.
      if (errno == EADDRINUSE) return Fail(Fmt("无法监听 {}:{}: 端口已被占用", host, port));
      return Fail(Fmt("无法监听 {}:{} (端口被占用或地址无效)", host, port));
    }
  }
  services_.listenUrl = Fmt("http://{}:{}", host, port);
  RaiseListenBacklog(port);
  return port;
}

bool Server::Run() { return http_.listen_after_bind(); }

}  // namespace kelbar::sandbox
