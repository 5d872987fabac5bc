#pragma once
// The download's progress as the update window sees it: one event per whole percent of the
// announced size, or per whole MiB when no size (or a size of 0) is announced, and always one
// for the first chunk.
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace hx::updater {

class ProgressThrottle {
 public:
  // The payload {downloaded, total} to send for this chunk, or none.
  std::optional<nlohmann::json> on_chunk(std::uint64_t length, std::optional<std::uint64_t> total);

 private:
  std::atomic<std::uint64_t> downloaded_{0};
  std::atomic<std::uint64_t> last_step_{std::numeric_limits<std::uint64_t>::max()};
};

}  // namespace hx::updater
