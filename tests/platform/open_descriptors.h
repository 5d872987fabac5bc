#pragma once
// How many file descriptors this process has open, as /proc lists them (the listing's own among
// them, so two counts compare).
#include <cstddef>
#include <filesystem>
#include <iterator>

namespace hx::test {

inline std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

}  // namespace hx::test
