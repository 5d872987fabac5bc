#pragma once
// Delay before each reconnection attempt: doubling from a first delay up to a ceiling,
// with jitter so that many clients do not return at the same instant.
#include <chrono>

namespace hx::sio {

class Backoff {
 public:
  Backoff(std::chrono::milliseconds first, std::chrono::milliseconds max) : first_(first), max_(max) {}

  // `unit` is a random number in [0, 1); the result stays within [first, max].
  std::chrono::milliseconds next(double unit);
  // After a successful connect the next delay starts from the first again.
  void reset() { attempts_ = 0; }
  int attempts() const { return attempts_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds max_;
  int attempts_ = 0;
};

}  // namespace hx::sio
