// kelbar-sandbox: a local platform with synthetic data, for trying kelbar,
// testing scripts against it and measuring the client.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "server/auth.h"
#include "server/options.h"
#include "server/server.h"
#include "state/model.h"
#include "state/store.h"
#include "strfmt.h"

using namespace kelbar::sandbox;

namespace {

// Secrets may come from the environment, so that they need not appear in
// the process list.
void ApplyEnvironment(Options& o) {
  if (const char* k = std::getenv("KELBAR_SANDBOX_API_KEY"); k && *k && !o.apiKeyGiven) {
    o.apiKey = k;
    o.apiKeyGiven = true;
  }
  if (const char* p = std::getenv("KELBAR_SANDBOX_PASSWORD"); p && *p && !o.passwordGiven) {
    o.password = p;
    o.passwordGiven = true;
  }
}

std::string StartupLine(const Options& o, const std::string& url) {
  // Only the built-in demo credentials are shown; chosen ones stay private.
  std::string key = o.apiKeyGiven ? "(已由参数指定)" : o.apiKey;
  std::string password = o.passwordGiven ? "(已由参数指定)" : o.password;
  return Fmt("kelbar-sandbox 已启动: {} | 演示 API Key: {} | 演示用户: {} 密码: {} | 种子: {}{}",
             url, key, o.user, password, o.seed,
             o.stateFile.empty() ? "" : " | 状态文件: " + o.stateFile);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::fprintf(stderr, "kelbar-sandbox: %s\n\n%s", parsed.error().message.c_str(),
                 UsageText().c_str());
    return 2;
  }
  Options o = *parsed;
  if (o.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  ApplyEnvironment(o);
  if (!IsLoopback(o.host) && (!o.apiKeyGiven || !o.passwordGiven)) {
    std::fprintf(stderr,
                 "kelbar-sandbox: 监听非回环地址 %s 时必须用 --api-key 与 --password "
                 "(或对应环境变量) 指定自己的凭据\n",
                 o.host.c_str());
    return 2;
  }

  // Signals are taken by one thread that stops the server cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Store store(Generate(o.seed, o.user, o.bulkInstances), o.stateFile);
  if (auto st = store.Load(); !st) {
    std::fprintf(stderr, "kelbar-sandbox: %s\n", st.error().message.c_str());
    return 1;
  }
  Auth auth(o.apiKey, o.user, o.password);
  Server server(o, store, auth);
  if (auto port = server.Bind(); !port) {
    std::fprintf(stderr, "kelbar-sandbox: %s\n", port.error().message.c_str());
    return 1;
  }
  // A stop that arrives before the server has begun to listen would be
  // lost, so it is repeated until Run has returned.
  static std::atomic<bool> finished{false};
  std::thread([&server, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    while (!finished.load()) {
      server.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();

  std::cout << StartupLine(o, server.Url()) << std::endl;
  bool ok = server.Run();
  finished.store(true);
  std::fprintf(stderr, "kelbar-sandbox: 已停止\n");
  return ok ? 0 : 1;
}
