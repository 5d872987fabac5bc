#pragma once
// An asynchronous mutex: a task that finds it taken is suspended, not its thread. Each part of
// the runner state sits behind one, and a step holds it only for that step.
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hx::runner {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes once this caller owns the mutex; the waiter resumes on its own executor.
  asio::awaitable<void> lock() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this](auto handler) {
          std::unique_lock guard(m_);
          if (!locked_) {
            locked_ = true;
            guard.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          auto ex = asio::get_associated_executor(handler);
          waiters_.emplace_back([ex, h = std::move(handler)]() mutable { asio::post(ex, std::move(h)); });
        },
        asio::use_awaitable);
  }

  bool try_lock() {
    std::lock_guard guard(m_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  // Hands the mutex straight to the oldest waiter, so nobody can overtake it.
  void unlock() {
    std::move_only_function<void()> next;
    {
      std::lock_guard guard(m_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  std::mutex m_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

// Access to a guarded value while its mutex is held; unlocks when it goes out of scope.
template <class T>
class Locked {
 public:
  Locked(AsyncMutex& m, T& value) : m_(&m), value_(&value) {}
  Locked(Locked&& other) noexcept : m_(std::exchange(other.m_, nullptr)), value_(other.value_) {}
  Locked& operator=(Locked&&) = delete;
  Locked(const Locked&) = delete;
  ~Locked() { unlock(); }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  // Releases early, before the end of the scope.
  void unlock() {
    if (m_) std::exchange(m_, nullptr)->unlock();
  }

 private:
  AsyncMutex* m_;
  T* value_;
};

// One part of the runner state with its own mutex:
//   auto mode = co_await state->mode.lock();  *mode = "free";
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  asio::awaitable<Locked<T>> lock() {
    co_await mutex_.lock();
    co_return Locked<T>(mutex_, value_);
  }

  // A copy taken under the lock, for steps that only read.
  asio::awaitable<T> copy() {
    auto held = co_await lock();
    co_return *held;
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

}  // namespace hx::runner
