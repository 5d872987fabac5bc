#pragma once
// What a fuzz target asserts: a broken rule prints what was expected and aborts, so the
// fuzzer keeps the input that broke it.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

namespace hx::fuzz {

[[noreturn]] inline void fault(const char* rule, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n", rule);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool holds, const char* rule, std::string_view detail = {}) {
  if (!holds) fault(rule, detail);
}

// Whether `text` is one of `texts`.
inline bool one_of(std::string_view text, std::initializer_list<std::string_view> texts) {
  for (auto t : texts) {
    if (t == text) return true;
  }
  return false;
}

}  // namespace hx::fuzz
