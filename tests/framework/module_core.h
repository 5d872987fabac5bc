#pragma once
// The application's core without GTK: its blocking pool as the app sizes it, its access table
// and one window entry with no view, so a module's commands run as a page's call would run
// them. Answers come back as futures.
#include <future>
#include <memory>
#include <string>

#include "framework/commands.h"
#include "framework/core.h"

namespace hx::fw::testing {

class ModuleCore {
 public:
  explicit ModuleCore(AccessControl access = {}) : core_(std::make_shared<detail::Core>()) {
    core_->access = AccessTable(std::move(access));
    core_->main_thread = std::this_thread::get_id();
    core_->runtime = std::make_unique<boost::asio::thread_pool>(detail::kRuntimeThreads);
    core_->blocking = std::make_unique<boost::asio::thread_pool>(detail::kBlockingThreads);
    window_.core = core_.get();
    window_.label = "main";
  }
  ~ModuleCore() {
    core_->blocking->join();
    core_->runtime->join();
  }
  ModuleCore(const ModuleCore&) = delete;
  ModuleCore& operator=(const ModuleCore&) = delete;

  detail::Core& core() { return *core_; }

  // Dispatches `command` of `table` from the window; its answer, once it comes.
  std::future<Answer> call(const CommandTable& table, const std::string& command, nlohmann::json args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    const Host host{core_->handle(),
                    {},
                    core_->runtime->get_executor(),
                    [this](std::function<void()> work) { core_->handle().spawn_blocking(std::move(work)); },
                    &window_};
    const bool known = dispatch(table, host, Call{command, std::move(args), window_.label, ""},
                                [answered](Answer answer) { answered->set_value(std::move(answer)); });
    if (!known) answered->set_value(hx::fail("no such command: " + command));
    return future;
  }

 private:
  std::shared_ptr<detail::Core> core_;
  detail::WindowEntry window_;
};

}  // namespace hx::fw::testing
