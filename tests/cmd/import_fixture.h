// What the import command tests share: a logged-in temporary home beside a
// stub server, the ledger files under the home, and masks for the values
// that change from run to run (timestamps).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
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
  void Login() const { home.WriteConfig(R"({"host":")" + server.Url() + R"(","token":"tok"})"); }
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
