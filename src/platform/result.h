#pragma once
// Errors as values: an operation gives its value or the error text the page or the
// service is shown.
#include <expected>
#include <string>

namespace hx {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace hx
