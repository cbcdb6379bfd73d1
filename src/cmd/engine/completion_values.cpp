/*
 * Answers a completion request for a name with fixed words or with ids and titles from a server
 * listing. CompletionValues picks the listing, loads the settings if the run has none, and then
 * tries the cache file before the network. FromData turns a reply into candidates, which Save
 * stores with the host and time that FromCache checks on a later call. A step that fails ends in
 * an empty list, except saving, whose failure leaves the fetched candidates usable.
 */
#include "cmd/engine/completion_values.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "client/client.h"
#include "config/config.h"
#include "config/profile.h"
#include "config/settings.h"
#include "config/store.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace kelbar::cmd {

namespace {

using Json = nlohmann::json;

// A listing whose elements name ids: where it is read and which members
// hold the id and its title (the first present of each).
struct Listing {
  const char* file;  // the cache file, "<file>.json"
  const char* method;
  const char* path;
  const char* body;  // a JSON body, or nullptr
  std::vector<std::pair<std::string, std::string>> query;
  // Order is preference: Word tries the names from left to right, for titles as well.
  std::vector<const char*> ids;
  std::vector<const char*> titles;
};

const Listing kModules{"modules",
                       "GET",
                       "/api/v1/webconsole/study/mymodulelist",
                       nullptr,
                       {},
                       {"id", "moduleId"},
                       {"moduleTitle", "title"}};
const Listing kDatasets{"datasets",
                        "POST",
                        "/api/v1/webconsole/dataset/list",
                        R"({"current":1,"size":200})",
                        {},
                        {"datasetId", "id"},
                        {"name", "title"}};
const Listing kProjects{"projects",        "GET", "/api/v1/webconsole/project/options",
                        nullptr,           {},    {"value", "projectId", "id"},
                        {"label", "title"}};
const Listing kExperiments{"experiments",
                           "GET",
                           "/api/v1/webconsole/project/experiment-feed",
                           nullptr,
                           {{"current", "1"}, {"size", "200"}},
                           {"experimentId", "id"},
                           {"title"}};

// Matches the whole name exactly, in its positional or its long flag spelling. The pointers lead
// to constants of static lifetime, so callers may keep them; null means the name has no listing.
const Listing* ListingFor(const std::string& name) {
  if (name == "moduleId" || name == "--module") return &kModules;
  if (name == "datasetId" || name == "--dataset") return &kDatasets;
  if (name == "projectId" || name == "--project") return &kProjects;
  if (name == "experimentId" || name == "--experiment") return &kExperiments;
  return nullptr;
}

// A member as a word to offer: a text, or an integer's digits; nothing for
// other values or for text a shell would split or a terminal would obey.
std::optional<std::string> Word(const Json& item, const std::vector<const char*>& members) {
  if (!item.is_object()) return std::nullopt;
  for (const char* m : members) {
    auto it = item.find(m);
    if (it == item.end()) continue;
    std::string text;
    if (it->is_string()) {
      text = it->get<std::string>();
    } else if (it->is_number_integer() || it->is_number_unsigned()) {
      text = it->dump();
    } else {
      // A member of another type does not end the search, nor does an empty text below: {"id":
      // null, "moduleId": 42} still gives "42" when both names are listed.
      continue;
    }
    if (text.empty()) continue;
    return text;
  }
  return std::nullopt;
}

// Refuses an id instead of cleaning it, because a changed id would no longer name the same thing
// on the server. The loop reads bytes as unsigned: as signed values, the bytes of multibyte
// characters would be negative and fail the 0x20 test.
bool Offerable(const std::string& id) {
  if (!utf8::IsValid(id)) return false;
  for (unsigned char ch : id) {
    if (ch <= 0x20 || ch == 0x7F) return false;
  }
  return true;
}

std::vector<cli::Candidate> FromData(const Listing& l, const std::string& data) {
  std::vector<cli::Candidate> out;
  // Numbers keep their digits: the ids are read as the server wrote them.
  Json v = Json::parse(data, nullptr, false);
  // Parsing is told not to throw, so text that is not JSON arrives here as a discarded value and
  // gives no candidates.
  if (v.is_discarded()) return out;
  const Json* list = &v;
  // The items may be the reply's data itself or sit under "records"; any other shape gives no
  // candidates.
  if (v.is_object() && v.contains("records")) list = &v["records"];
  if (!list->is_array()) return out;
  for (const auto& item : *list) {
    auto id = Word(item, l.ids);
    if (!id || !Offerable(*id)) continue;
    // A missing title only leaves the description empty, while an item without a usable id is
    // dropped above.
    out.push_back({*id, utf8::TerminalSafe(Word(item, l.titles).value_or(""))});
  }
  return out;
}

// Seconds since the epoch, not a steady count, because the stamp is compared by later processes.
long long NowSeconds(Context& ctx) {
  auto now = ctx.io.clock ? ctx.io.clock->Now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// The cached candidates, when the cache is for this server and young.
std::optional<std::vector<cli::Candidate>> FromCache(const std::string& path,
                                                     const std::string& host, long long now) {
  auto text = fs::ReadFileUpTo(path, 1 << 20);
  if (!text) return std::nullopt;
  Json cache = Json::parse(*text, nullptr, false);
  // Also covers text that failed to parse, since a discarded value is not an object. The host must
  // match exactly, as one profile's file may have been filled before its host was changed.
  if (!cache.is_object() || cache.value("host", Json()) != Json(host)) return std::nullopt;
  const Json& time = cache.value("time", Json());
  if (!time.is_number_integer()) return std::nullopt;
  const long long age = now - time.get<long long>();
  // A stamp from the future, as after the clock was set back, counts as stale; otherwise it would
  // be offered until the clock caught up. With a stamp of 1000, the values hold at 1299 (age 299)
  // and are refetched at 1300.
  if (age < 0 || age >= kCompletionCacheSeconds) return std::nullopt;
  const Json& values = cache.value("values", Json());
  if (!values.is_array()) return std::nullopt;
  std::vector<cli::Candidate> out;
  for (const auto& v : values) {
    // A malformed pair is skipped alone and the rest stay usable. If none remain, the empty list
    // is still a cache hit and no request follows.
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) continue;
    const std::string id = v[0].get<std::string>();
    if (Offerable(id)) out.push_back({id, utf8::TerminalSafe(v[1].get<std::string>())});
  }
  return out;
}

void Save(const std::string& dir, const std::string& path, const std::string& host, long long now,
          const std::vector<cli::Candidate>& values) {
  Json list = Json::array();
  for (const auto& c : values) list.push_back({c.value, c.description});
  Json cache = {{"host", host}, {"time", now}, {"values", list}};
  if (!fs::MkdirAll(dir, 0700)) return;
  (void)fs::WriteFileAtomic(path, cache.dump(-1, ' ', false, Json::error_handler_t::replace), 0600);
}

}  // namespace

std::string CompletionCacheDir(const Env& env, const std::string& profile) {
  std::string base = env.Get("XDG_CACHE_HOME");
  // A relative path would depend on the working directory and scatter caches, so it is passed over
  // like an unset one. The empty test must come first, since front() needs a character.
  if (base.empty() || base.front() != '/') {
    const std::string home = env.Get("HOME");
    if (home.empty()) return "";
    base = home + "/.cache";
  }
  return base + "/kelbar/" + profile;
}

std::vector<cli::Candidate> CompletionValues(Context& ctx, const std::string& name) {
  if (name == "runMode") return {{"auto", ""}, {"manual", ""}, {"parsing", ""}};
  const Listing* listing = ListingFor(name);
  if (listing == nullptr) return {};
  try {
    // Completion runs without the pre-run: the settings as the file and
    // environment give them, for the profile KEL_PROFILE or `config use`
    // chose.
    if (!ctx.hasSettings()) {
      auto dir = config::GetConfigDir(ctx.env);
      if (!dir) return {};
      auto choice = config::ChooseProfile(false, "", ctx.env, *dir);
      if (!choice) return {};
      const std::string& chosen = choice->name;
      // A chosen profile that does not exist gives no candidates, rather than those of the default
      // profile.
      if (!chosen.empty() && !config::ProfileExists(*dir, chosen)) return {};
      std::optional<config::Store> store;
      if (chosen.empty()) {
        auto byDefault = config::Store::Default(ctx.env);
        if (!byDefault) return {};
        store.emplace(std::move(*byDefault));
      } else {
        store.emplace(config::ProfileStore(*dir, chosen));
      }
      config::Loaded loaded = store->Load();
      if (loaded.error) return {};
      config::Settings settings = config::Resolve(loaded.config, {}, ctx.env);
      settings.profile = chosen;
      ctx.SetConfigDir(*dir);
      // SetSettings drops any client built earlier, so the one used below is built from these
      // settings.
      ctx.SetSettings(std::move(*store), std::move(settings));
    }
    if (!ctx.settings().HasCredentials()) return {};
    const std::string host = ctx.settings().host.value;
    const std::string profile =
        ctx.profile().empty() ? std::string(config::kDefaultProfile) : ctx.profile();
    const std::string dir = CompletionCacheDir(ctx.env, profile);
    if (dir.empty()) return {};
    const std::string path = dir + "/" + listing->file + ".json";
    const long long now = NowSeconds(ctx);
    // The cache comes before ctx.client(), because building the client may run the profile's
    // credential command; a hit avoids both that and the request.
    if (auto cached = FromCache(path, host, now)) return *cached;

    client::Client& c = ctx.client();
    c.meter = nullptr;  // nothing drawn while the shell waits
    // The time is counted from here, with the client already built, and the same end point goes to
    // the call limit and to the request.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCompletionRequestMs);
    c.limit = client::Client::CallLimit{until, [] { return false; }};
    client::Query query;
    for (const auto& [k, v] : listing->query) query[k] = v;
    client::Body body;
    if (listing->body) body = client::Body(nlohmann::ordered_json::parse(listing->body));
    client::Reply reply = c.Request(listing->method, listing->path, body, query, until);
    // The client belongs to the whole run, so a limit left in place would hold later requests to a
    // deadline already past.
    c.limit.reset();
    if (!reply.ok() || !reply.response) return {};
    std::vector<cli::Candidate> values = FromData(*listing, reply.response->data);
    // An empty result is saved too, so repeated Tab presses do not ask again until it expires.
    Save(dir, path, host, now, values);
    return values;
  } catch (...) {
    return {};  // completion never ends in a line
  }
}

}  // namespace kelbar::cmd
