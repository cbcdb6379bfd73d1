// What the import command tests share: a logged-in temporary home beside a
// stub server, the ledger files under the home, masks for the values that
// change from run to run (timestamps), and a creation endpoint that can hold
// requests in flight.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_kelbar.h"
#include "support/stub_server.h"

namespace kelbar::testing {

inline constexpr const char* kAddRecordPath = "/api/v1/webconsole/solution/add/disease/record/M1";
inline constexpr const char* kCategoriesPath = "/api/v1/webconsole/cda/list/cda_category";

// First 16 hex digits of the SHA-1 of text: the ledger key, computed here
// on its own.
inline std::string Sha1Prefix(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 8; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// Replaces every RFC 3339 timestamp value of "ts" or "createdAt" by TS.
inline std::string MaskTimes(const std::string& text) {
  static const std::regex ts(
      R"re("(ts|createdAt)"(: ?)"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(text, ts, R"("$1"$2"TS")");
}

// Replaces each key of vars in text by its value.
inline std::string Fill(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars) {
    for (size_t at = text.find(k); at != std::string::npos; at = text.find(k, at + v.size())) {
      text.replace(at, k.size(), v);
    }
  }
  return text;
}

class ImportFixture : public ::testing::Test {
 protected:
  void Login() const { LoginTo(server.Url()); }
  void LoginTo(const std::string& url) const {
    home.WriteConfig(R"({"host":")" + url + R"(","token":"tok"})");
  }
  std::string LedgerPath(const std::string& key) const {
    return home.Dir() + "/.kelbar/ledger/" + key + ".jsonl";
  }
  void WriteLedger(const std::string& key, const std::string& text) const {
    home.WriteFile(LedgerPath(key), text);
  }
  std::string ReadLedger(const std::string& key) const {
    return MaskTimes(home.ReadFile(LedgerPath(key)));
  }
  // Files in the ledger directory.
  std::vector<std::string> LedgerFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home.Dir() + "/.kelbar/ledger", ec)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The requests the server saw, as "METHOD path body".
  std::vector<std::string> Seen() const {
    std::vector<std::string> out;
    for (const auto& r : server.Requests()) {
      out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
    }
    return out;
  }

  TempHome home;
  StubServer server;
};

// The creation endpoint (kAddRecordPath) alone, answering from the request
// body: a patient whose name starts with "坏" fails with "服务器繁忙", any
// other gets the patient index "P-" + its name. It can hold creations while
// they are in flight, so a test sees how many a run has open at once without
// depending on timing. A hold ends at the latest after kGateBound, which only
// a run that never sends what the hold waits for reaches; HitBound then
// tells the test.
class CreationGate {
 public:
  static constexpr std::chrono::seconds kGateBound{30};

  CreationGate() {
    // A reply to a run killed meanwhile must not end the test binary.
    signal(SIGPIPE, SIG_IGN);
    // Room for every creation a run can have in flight, and more.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.Post(kAddRecordPath,
                 [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      ADD_FAILURE() << "CreationGate: cannot bind a port on 127.0.0.1";
      return;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~CreationGate() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  CreationGate(const CreationGate&) = delete;
  CreationGate& operator=(const CreationGate&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every creation waits until n are in flight at once; once that happened,
  // none waits for it any more.
  void HoldUntilInFlight(size_t n) {
    std::lock_guard lock(mu_);
    barrier_ = n;
  }
  // The creation of the patient of that name waits until n creations
  // (itself included) have arrived, so that others finish before it.
  void HoldUntilArrived(const std::string& name, size_t n) {
    std::lock_guard lock(mu_);
    heldName_ = name;
    heldUntil_ = n;
  }
  // Every creation waits until Release.
  void HoldAll() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Waits until n creations are in flight at once; false at the bound.
  bool WaitInFlight(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kGateBound, [&] { return inFlight_ >= n; });
  }
  // Forgets the holds and what was seen.
  void Reset() {
    std::lock_guard lock(mu_);
    barrier_ = heldUntil_ = 0;
    heldName_.clear();
    barrierFilled_ = held_ = hitBound_ = false;
    maxInFlight_ = 0;
    names_.clear();
  }

  size_t MaxInFlight() const {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }
  bool HitBound() const {
    std::lock_guard lock(mu_);
    return hitBound_;
  }
  // The patient name of every creation, sorted.
  std::vector<std::string> Names() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out = names_;
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res) {
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    const std::string name = body.is_object() ? body.value("patientsName", "") : "";
    {
      std::unique_lock lock(mu_);
      names_.push_back(name);
      maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
      if (barrier_ > 0 && inFlight_ >= barrier_) barrierFilled_ = true;
      cv_.notify_all();
      auto go = [&] {
        if (closing_) return true;
        if (held_) return false;
        if (barrier_ > 0 && !barrierFilled_) return false;
        return name != heldName_ || names_.size() >= heldUntil_;
      };
      if (!cv_.wait_for(lock, kGateBound, go)) {
        hitBound_ = true;
        barrierFilled_ = true;  // the rest of the run goes on unheld
        heldUntil_ = 0;
      }
      --inFlight_;
      cv_.notify_all();
    }
    const StubReply reply = name.starts_with("坏") ? EnvelopeError(500, 500, "服务器繁忙")
                                                   : Envelope({{"patientIndex", "P-" + name}});
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t barrier_ = 0;
  bool barrierFilled_ = false;
  std::string heldName_;
  size_t heldUntil_ = 0;
  bool held_ = false;
  bool closing_ = false;
  bool hitBound_ = false;
  size_t inFlight_ = 0;
  size_t maxInFlight_ = 0;
  std::vector<std::string> names_;
};

}  // namespace kelbar::testing

namespace kelbar::testing {

struct ManifestPatient {
  std::string key, name, id, cert;
};

// A manifest as a user might leave it: the members apply reads.
inline std::string ManifestText(const std::string& ledgerKey,
                                const std::vector<ManifestPatient>& patients,
                                const std::string& moduleId = "M1",
                                const std::string& root = "/data/root") {
  nlohmann::ordered_json m = {{"version", 1},
                              {"moduleId", moduleId},
                              {"root", root},
                              {"ledgerKey", ledgerKey},
                              {"patients", nlohmann::ordered_json::array()}};
  for (const auto& p : patients) {
    nlohmann::ordered_json j = {{"key", p.key}, {"dir", p.key}};
    if (!p.name.empty()) j["patientsName"] = p.name;
    if (!p.id.empty()) j["patientsID"] = p.id;
    if (!p.cert.empty()) j["patientsCertificate"] = p.cert;
    m["patients"].push_back(j);
  }
  return m.dump(2);
}

}  // namespace kelbar::testing
