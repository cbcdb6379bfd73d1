// Command-line options of kelbar-sandbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace kelbar::sandbox {

// Demo credentials of the local sandbox. They guard synthetic data only and
// are accepted only while the sandbox listens on a loopback address.
inline constexpr const char* kDemoApiKey = "kb-sandbox-demo-key";
inline constexpr const char* kDemoUser = "demo";
inline constexpr const char* kDemoPassword = "demo123";

// Upper bound of --bulk-instances: the instances' records stay in memory
// (their files are made on request), about 600 bytes each.
inline constexpr int kMaxBulkInstances = 1000000;

struct Options {
  std::string host = "127.0.0.1";
  int port = 8888;                 // 0: any free port
  int latencyMs = 0;               // added to every reply
  std::uint64_t seed = 1;          // drives every generated value
  std::string stateFile;           // created patients survive restarts here
  std::int64_t wsiSize = 8 << 20;  // bytes of every whole-slide file
  std::string apiKey = kDemoApiKey;
  std::string user = kDemoUser;
  std::string password = kDemoPassword;
  bool apiKeyGiven = false;
  bool passwordGiven = false;
  int trainPolls = 3;     // status reads a training run or an inference run stays running
  int bulkInstances = 0;  // > 0: one more patient and dataset holding this many instances
  bool quiet = false;     // no access log
  bool help = false;
};

// Parses argv (without the program name). Errors name the faulty option.
Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

// Whether host names a loopback address (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& host);

}  // namespace kelbar::sandbox
