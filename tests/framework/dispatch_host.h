#pragma once
// A test's host for command tables: its own runtime, blocking threads and state store, so
// dispatch runs for real. A test puts the states it manages in states_, and may fill the
// blocking pool (pool_full_: work is taken but parked, never run).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <typeindex>
#include <vector>

#include "framework/commands.h"

namespace hx::fw::testing {

class DispatchHost : public ::testing::Test {
 protected:
  ~DispatchHost() override {
    for (auto& thread : blocking_) thread.join();
    pool_.join();
  }

  Host host() {
    return {AppHandle(nullptr),
            [this](std::type_index type) -> std::shared_ptr<void> {
              const auto it = states_.find(type);
              return it == states_.end() ? nullptr : it->second;
            },
            pool_.get_executor(),
            [this](std::function<void()> work) {
              std::lock_guard lock(mu_);
              if (pool_full_) {
                parked_.push_back(std::move(work));
                return;
              }
              blocking_.emplace_back([work = std::move(work)] { work(); });
            }};
  }

  // Dispatches and waits (bounded) for the one answer; none for a name the table lacks.
  std::optional<Answer> call(const CommandTable& table, const std::string& command, nlohmann::json args,
                             bool* dispatched = nullptr) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    auto count = std::make_shared<std::atomic<int>>(0);
    const bool known =
        dispatch(table, host(), Call{command, std::move(args), "main", ""}, [promise, count](Answer answer) {
          if (count->fetch_add(1) == 0) promise->set_value(std::move(answer));
        });
    if (dispatched != nullptr) *dispatched = known;
    if (!known) return std::nullopt;
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return std::nullopt;
    }
    return answered.get();
  }

  std::map<std::type_index, std::shared_ptr<void>> states_;
  boost::asio::thread_pool pool_{2};
  std::mutex mu_;
  std::vector<std::thread> blocking_;
  bool pool_full_ = false;
  std::vector<std::function<void()>> parked_;
};

}  // namespace hx::fw::testing
