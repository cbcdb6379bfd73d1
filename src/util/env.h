// The process environment behind one small interface, so that code which
// depends on variables (colours, locale, config directory, proxy) can be
// exercised with a chosen environment.
#pragma once

#include <map>
#include <string>

namespace kelbar {

class Env {
 public:
  virtual ~Env() = default;
  // Empty when the variable is unset.
  virtual std::string Get(const std::string& name) const = 0;
};

// Reads the real process environment.
class ProcessEnv final : public Env {
 public:
  std::string Get(const std::string& name) const override;
};

// A fixed set of variables, for tests.
class MapEnv final : public Env {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::string Get(const std::string& name) const override {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string() : it->second;
  }
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }

 private:
  std::map<std::string, std::string> vars_;
};

// The process environment, for code that has no Env handed to it.
const Env& SystemEnv();

}  // namespace kelbar
