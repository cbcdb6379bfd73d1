// Errors travel as values from the client and the stores up to the handlers,
// which alone decide how to print them.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kelbar {

struct Error {
  std::string message;
  Error() = default;
  explicit Error(std::string m) : message(std::move(m)) {}
};

template <class T>
using Result = std::expected<T, Error>;

// A failure with no value on success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace kelbar
