// kelbar-sandbox on a port that another listener holds: it refuses to start,
// naming the port, instead of sharing the port with it (two servers that
// answer in turn, with different data).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <string>
#include <utility>

#include "sandbox/running_sandbox.h"
#include "support/process.h"
#include "util/unique_fd.h"

namespace kelbar::testing {
namespace {

// A listener on 127.0.0.1 with SO_REUSEPORT set, as a program that offers
// to share its port does; returns the port (0 when it cannot be set up).
int ListenSharing(UniqueFd& fd) {
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int yes = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 4) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

int PortOf(const std::string& url) {
  std::smatch m;
  return std::regex_search(url, m, std::regex(":([0-9]+)$")) ? std::stoi(m.str(1)) : 0;
}

TEST(SandboxListenTest, ABusyPortIsRefusedNamingIt) {
  RunningSandbox sandbox;
  UniqueFd sharing;
  const std::pair<const char*, int> holders[] = {
      {"another kelbar-sandbox", PortOf(sandbox.Url())},
      {"a listener that allows sharing", ListenSharing(sharing)},
  };
  for (const auto& [name, held] : holders) {
    SCOPED_TRACE(name);
    ASSERT_GT(held, 0);
    const std::string port = std::to_string(held);
    ProcessSpec spec;
    spec.program = KELBAR_SANDBOX_BINARY;
    spec.args = {"--listen", "127.0.0.1:" + port, "--quiet"};
    spec.env = {{"LANG", "C.UTF-8"}};
    // A sandbox that started serves until it is stopped: the bound ends it.
    spec.timeoutMs = 20000;
    RunResult r = RunProcess(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kelbar-sandbox: 无法监听 127.0.0.1:" + port + ": 端口已被占用\n");
  }
}

// Port 0 still means a free port of the system's choosing, for two at once.
TEST(SandboxListenTest, PortZeroTakesAFreePortEachTime) {
  RunningSandbox first, second;
  EXPECT_GT(PortOf(first.Url()), 0);
  EXPECT_GT(PortOf(second.Url()), 0);
  EXPECT_NE(first.Url(), second.Url());
}

}  // namespace
}  // namespace kelbar::testing
