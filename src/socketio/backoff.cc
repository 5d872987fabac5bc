#include "socketio/backoff.h"

#include <algorithm>

namespace hx::sio {

namespace {
// Up to a quarter of the delay is added or taken away.
constexpr double kJitter = 0.25;
// 2^20 times any first delay is far beyond any ceiling; stops the doubling from overflowing.
constexpr int kMaxDoublings = 20;
}  // namespace

std::chrono::milliseconds Backoff::next(double unit) {
  double base = static_cast<double>(first_.count());
  for (int i = 0; i < std::min(attempts_, kMaxDoublings) && base < static_cast<double>(max_.count()); ++i)
    base *= 2;
  base = std::min(base, static_cast<double>(max_.count()));
  ++attempts_;
  double delay = base * (1.0 + kJitter * (2.0 * unit - 1.0));
  delay = std::clamp(delay, static_cast<double>(first_.count()),
                     static_cast<double>(std::max(first_, max_).count()));
  return std::chrono::milliseconds(static_cast<long long>(delay));
}

}  // namespace hx::sio
