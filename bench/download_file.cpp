// Downloads one address to a file with DownloadToFile, the way the download
// commands do, and prints the bytes and the rate. Usage: download_file URL DEST
#include <chrono>
#include <cstdio>

#include "client/download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_file URL DEST\n");
    return 2;
  }
  kelbar::config::Config cfg;
  kelbar::MapEnv env;
  kelbar::client::Client client(cfg, env);
  auto start = std::chrono::steady_clock::now();
  auto n = kelbar::client::DownloadToFile(client, argv[1], argv[2]);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!n) {
    std::fprintf(stderr, "download failed: %s\n", n.error().message.c_str());
    return 1;
  }
  std::printf("%lld bytes in %.3f s (%.0f MiB/s)\n", static_cast<long long>(*n), secs,
              static_cast<double>(*n) / secs / (1 << 20));
  return 0;
}
