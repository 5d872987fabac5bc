#pragma once
// A stand-in core executable for the sidecar tests: a shell script installed as
// binaries/halvanth in a temporary resource folder. It records every start as
// "pid|arg|arg..." in calls.log, exits with the code a test put in
// <step>.code for "whoami" and "login", first reads a line from its standard
// input (and fails unless it is "yes") for "whoami" and "login" when a
// <step>.reads file exists, holds "whoami" and "models" while a
// <step>.hold file exists, writes the port file on "--local-serve" (recording
// "pid|saw-port-file" when an old one was still there), and as a code host
// records "pid|TERM" when asked to stop and keeps a grandchild that ignores
// SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core_sidecar/core_binary.h"
#include "core_sidecar/log.h"
#include "core_sidecar/sidecar_state.h"
#include "core_sidecar/shutdown.h"
#include "platform/process_probe.h"

namespace hx::sidecar::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kBound = hx::testing::kProbeBound;
using hx::testing::eventually;
using hx::testing::process_alive;
using hx::testing::process_exists;

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  return os << spdlog::level::to_string_view(l.level).data() << ": " << l.text;
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

// One recorded start of the stand-in core.
struct Start {
  pid_t pid;
  std::vector<std::string> args;
};

inline std::string standin_script(const fs::path& dir, const fs::path& home) {
  std::string s = R"SH(#!/bin/sh
PATH=/usr/bin:/bin
dir='@DIR@'
line="$$"
for a in "$@"; do line="$line|$a"; done
echo "$line" >> "$dir/calls.log"
code() { if [ -f "$dir/$1.code" ]; then cat "$dir/$1.code"; else echo 0; fi; }
hold() { while [ -f "$dir/$1.hold" ]; do sleep 0.02; done; }
reads() { if [ -f "$dir/$1.reads" ]; then read answer && [ "$answer" = yes ] || exit 4; fi; }
case "$1" in
  whoami) reads whoami; hold whoami; exit "$(code whoami)" ;;
  login) reads login; exit "$(code login)" ;;
  models) hold models; exit 0 ;;
  code-host)
    if [ "$2" = "--local-serve" ] && [ "$3" != "--cwd" ]; then
      pf='@HOME@/.halvanth/code-host.port'
      if [ -e "$pf" ]; then echo "$$|saw-port-file" >> "$dir/calls.log"; fi
      mkdir -p '@HOME@/.halvanth'
      echo 4242 > "$pf"
    fi
    trap 'echo "$$|TERM" >> "$dir/calls.log"; exit 0' TERM
    (trap '' TERM; exec sleep 300) &
    echo "$!" > "$dir/grandchild.$$"
    wait
    ;;
esac
exit 0
)SH";
  for (auto [key, value] : {std::pair{"@DIR@", dir.string()}, std::pair{"@HOME@", home.string()}}) {
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key)) {
      s.replace(at, std::string(key).size(), value);
    }
  }
  return s;
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::trunc) << text;
}

inline void install_core(const fs::path& at, const fs::path& dir, const fs::path& home,
                         bool executable = true) {
  write_file(at, standin_script(dir, home));
  fs::permissions(at, executable ? fs::perms(0755) : fs::perms(0644));
}

class StandinCore : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("hx-sidecar-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "res");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "empty");
    paths_.resource_dir = root_ / "res";
    paths_.home_dir = root_ / "home";
    core_ = root_ / "res" / kBinariesFolder / kCoreName;
    install_core(core_, root_, root_ / "home");
    state_ = std::make_shared<SidecarState>();
    state_->stop_grace = 300ms;
    // PATH must not lead to another core; the script sets its own PATH.
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    ::setenv("PATH", (root_ / "empty").c_str(), 1);
    sink_ = std::make_shared<CaptureSink>();
    spdlog::drop(std::string(kLogTarget));
    spdlog::register_logger(std::make_shared<spdlog::logger>(std::string(kLogTarget), sink_));
  }

  void TearDown() override {
    shutdown_sidecars(state_.get());
    fs::remove(root_ / "models.hold");
    fs::remove(root_ / "whoami.hold");
    // Nothing a test started may outlive it.
    for (const auto& s : starts()) {
      if (process_alive(s.pid)) ::kill(s.pid, SIGKILL);
      if (auto gc = grandchild_of(s.pid); gc && process_alive(*gc)) ::kill(*gc, SIGKILL);
    }
    spdlog::drop(std::string(kLogTarget));
    if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void set_code(const std::string& step, int code) {
    write_file(root_ / (step + ".code"), std::to_string(code) + "\n");
  }
  void hold(const std::string& step) { write_file(root_ / (step + ".hold"), ""); }
  void let_go(const std::string& step) { fs::remove(root_ / (step + ".hold")); }

  // Every line of calls.log split at "|".
  std::vector<Start> records() const {
    std::vector<Start> out;
    std::ifstream log(root_ / "calls.log");
    std::string line;
    while (std::getline(log, line)) {
      Start s{};
      std::stringstream fields(line);
      std::string field;
      std::getline(fields, field, '|');
      s.pid = std::atoi(field.c_str());
      while (std::getline(fields, field, '|')) s.args.push_back(field);
      out.push_back(std::move(s));
    }
    return out;
  }

  // The recorded starts of the core (not its TERM or port-file notes).
  std::vector<Start> starts(const std::string& first_arg = {}) const {
    std::vector<Start> out;
    for (auto& r : records()) {
      if (r.args.empty() || r.args[0] == "TERM" || r.args[0] == "saw-port-file") continue;
      if (first_arg.empty() || r.args[0] == first_arg) out.push_back(r);
    }
    return out;
  }

  // Waits until `n` starts with this first argument are recorded; code hosts
  // also until they have set up their TERM trap and grandchild.
  std::vector<Start> await_starts(const std::string& first_arg, size_t n) const {
    std::vector<Start> found;
    eventually([&] {
      found = starts(first_arg);
      if (found.size() < n) return false;
      if (first_arg != "code-host") return true;
      for (const auto& s : found) {
        if (!grandchild_of(s.pid)) return false;
      }
      return true;
    });
    return found;
  }

  bool got_term(pid_t pid) const {
    for (auto& r : records()) {
      if (r.pid == pid && r.args == std::vector<std::string>{"TERM"}) return true;
    }
    return false;
  }

  std::optional<pid_t> grandchild_of(pid_t pid) const {
    std::ifstream f(root_ / ("grandchild." + std::to_string(pid)));
    pid_t gc = 0;
    if (f >> gc && gc > 0) return gc;
    return std::nullopt;
  }

  std::vector<LogLine> log_lines() { return sink_->lines(); }

  fs::path root_;
  fs::path core_;
  SidecarPaths paths_;
  std::shared_ptr<SidecarState> state_;
  std::shared_ptr<CaptureSink> sink_;
  std::optional<std::string> saved_path_;
};

}  // namespace hx::sidecar::testing
