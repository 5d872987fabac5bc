#pragma once
// Shared pieces of the runner core tests: a small runtime, a HOME of the test's own, a page
// event recorder, and a runner connected to the socket.io test peer.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peer/peer.h"
#include "runner/connection.h"
#include "runner/state.h"

namespace hx::runner::test {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs coroutines on a two-thread runtime and waits for them, boundedly.
class Runtime {
 public:
  Runtime() : pool_(2) {}
  ~Runtime() {
    pool_.stop();
    pool_.join();
  }
  asio::any_io_executor executor() { return pool_.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> work, std::chrono::milliseconds limit = 20s) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(pool_, std::move(work), [promise](std::exception_ptr e) {
        if (e)
          promise->set_exception(e);
        else
          promise->set_value();
      });
    } else {
      asio::co_spawn(pool_, std::move(work), [promise](std::exception_ptr e, T v) {
        if (e)
          promise->set_exception(e);
        else
          promise->set_value(std::move(v));
      });
    }
    if (future.wait_for(limit) != std::future_status::ready) {
      throw std::runtime_error("coroutine did not finish in time");
    }
    return future.get();
  }

  // Starts a coroutine and hands back its future, for work that waits on the test's actions.
  template <class T>
  std::shared_future<T> start(asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    std::shared_future<T> future = promise->get_future().share();
    asio::co_spawn(pool_, std::move(work), [promise](std::exception_ptr e, T v) {
      if (e)
        promise->set_exception(e);
      else
        promise->set_value(std::move(v));
    });
    return future;
  }

 private:
  asio::thread_pool pool_;
};

// HOME (and nothing else) pointing at a fresh folder for this test.
class TempHome {
 public:
  TempHome() {
    if (const char* p = std::getenv("USERPROFILE")) saved_profile_ = p;
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
  ~TempHome() {
    if (saved_profile_) ::setenv("USERPROFILE", saved_profile_->c_str(), 1);
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path audit_file() const { return dir_.path() / ".halvanth" / "agent-audit.log"; }

 private:
  hx::test::TempDir dir_;
  std::optional<std::string> saved_profile_;
};

std::string read_file(const std::filesystem::path& p);
std::vector<json> audit_records(const std::filesystem::path& file);

// Records the page events that the runner sends.
class PageEvents {
 public:
  PageEmitter emitter() {
    return [this](const std::string& event, const json& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(json{{"event", event}, {"payload", payload}});
      cv_.notify_all();
    };
  }
  std::vector<json> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  // Waits until a payload equal to `payload` arrives at index >= from.
  bool wait_for(const json& payload, std::size_t from = 0, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < events_.size(); ++i) {
        if (events_[i]["payload"] == payload) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

// Waits (boundedly) for a condition that another thread makes true.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s);

// Settings that keep the tests short.
RunnerSettings fast_settings();

// A runner state connected to a fresh peer, with the test's own HOME.
class ConnectedRunner : public ::testing::Test {
 protected:
  void SetUp() override;
  // Connects (again) with the given user; the answer of runner_connect.
  hx::Result<std::string> connect(const std::string& user = "u1",
                                  std::optional<std::string> name = std::string("Test box"));
  // Settings of the state that SetUp makes; fast_settings() unless a test says otherwise.
  virtual RunnerSettings make_settings() { return fast_settings(); }
  // The current client of the state, with the account of its connection.
  Link link();
  // Base64-decoded and parsed "b64" of a "runner.result" report.
  static json decode_result(const json& event_report);

  TempHome home;
  PageEvents page;  // outlives the runtime whose handlers report to it
  Runtime rt;
  std::unique_ptr<hx::test::Peer> peer;
  std::shared_ptr<RunnerState> state;
};

}  // namespace hx::runner::test
