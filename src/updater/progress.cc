/*
 * Turns each downloaded chunk into at most one progress payload, keeping a running byte count and
 * the last reported step so the window hears once per percent or per MiB.
 */
#include "updater/progress.h"

namespace hx::updater {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t saturating_times_100(std::uint64_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return n > kMax / 100 ? kMax : n * 100;
}

}  // namespace

std::optional<nlohmann::json> ProgressThrottle::on_chunk(std::uint64_t length,
                                                         std::optional<std::uint64_t> total) {
  const std::uint64_t downloaded = downloaded_.fetch_add(length) + length;
  // With total 200 and 150 bytes so far, step is 15000 / 200 = 75; with no total, 3 MiB gives step
  // 3.
  const std::uint64_t step =
      total && *total != 0 ? saturating_times_100(downloaded) / *total : downloaded / kMiB;
  // last_step_ starts at the largest value, so the first chunk reports unless its step saturates
  // to that value.
  if (last_step_.exchange(step) == step) return std::nullopt;
  return nlohmann::json{{"downloaded", downloaded},
                        {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}};
}

}  // namespace hx::updater
