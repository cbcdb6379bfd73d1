/*
 * Settles each setting once by taking the first non-empty value from an ordered list of sources,
 * and answers later questions from that result, so the precedence lives in Resolve alone.
 */
#include "config/settings.h"

#include <initializer_list>

namespace kelbar::config {

namespace {

// The first non-empty candidate, with where it came from.
Setting First(std::initializer_list<Setting> candidates) {
  for (const Setting& s : candidates) {
    // List order is the precedence, and an empty value counts as not given: with --proxy and the
    // stored proxy empty, http_proxy is tried next.
    if (!s.value.empty()) return s;
  }
  return {};
}

}  // namespace

Settings Resolve(const Config& stored, const Overrides& options, const Env& env) {
  Settings s;
  s.stored = stored;
  s.host = First({{options.host, Source::kOption}, {stored.host, Source::kStored}});
  s.token = First({{options.token, Source::kOption}, {stored.token, Source::kStored}});
  s.apiKey =
      First({{stored.apiKey, Source::kStored}, {env.Get("KEL_API_KEY"), Source::kEnvironment}});
  s.proxy = First({{options.proxy, Source::kOption},
                   {stored.proxy, Source::kStored},
                   {env.Get("http_proxy"), Source::kEnvironment},
                   {env.Get("HTTP_PROXY"), Source::kEnvironment}});
  return s;
}

bool Settings::HasCredentials() const {
  // The file outranks the environment, so a key marked kEnvironment means the file held none.
  return !token.value.empty() || (!apiKey.value.empty() && apiKey.from != Source::kEnvironment) ||
         !stored.credentialCommand.empty();
}

std::vector<std::string> Settings::SecretValues() const {
  const Config effective = Effective();
  std::vector<std::string> values;
  // Walking the key table covers a newly added secret key without a change here.
  for (const Key& k : Keys()) {
    const std::string& v = effective.*(k.member);
    if (k.secret && !v.empty()) values.push_back(v);
  }
  return values;
}

Config Settings::Effective() const {
  // Starting from the stored record carries over members that have no override, such as
  // credentialCommand.
  Config c = stored;
  c.host = host.value;
  c.token = token.value;
  c.apiKey = apiKey.value;
  c.proxy = proxy.value;
  return c;
}

}  // namespace kelbar::config
