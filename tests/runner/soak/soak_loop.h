#pragma once
// A chaos run of the real runner against tests/peer/soak_service.js, the service stand-in that
// sends each task once, acknowledges results, answers approvals and drops the connection at
// random. The runner runs in this process (its own HOME and scratch project folder); the
// service is a node child process. Both the short ctest form and scripts/soak use it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hx::runner::soak {

struct SoakOptions {
  std::chrono::seconds duration{30 * 60};
  std::chrono::seconds warm_up{60};  // the baseline sample is taken after it
  std::chrono::seconds sample_every{5 * 60};
  std::uint32_t seed = 0;  // 0: from the clock
  int concurrency = 4;     // tasks in flight
  int drop_min_ms = 2000;  // from a registration to the next drop
  int drop_max_ms = 8000;
  bool long_commands = true;               // commands that run until they are killed
  std::chrono::seconds quiesce_limit{90};  // longest wait for the tasks in flight to answer
};

// What the runner's process holds at one quiet moment (no task in flight).
struct Sample {
  std::string label;
  double minutes = 0;
  long fds = 0;
  long threads = 0;
  long children = 0;  // child processes of the runner, zombies included, the service excluded
  long rss_kib = 0;
};

// Growth allowed after warm-up, from the baseline sample to any later one.
struct Slack {
  long fds = 4;
  long threads = 2;
  long children = 0;
  long rss_kib = 32 * 1024;
};

struct SoakReport {
  nlohmann::json books;  // the service's counters (soak_service.js summary)
  std::vector<Sample> samples;
  long run_twice = 0;  // tasks whose work (audit record or side effect) happened twice
  std::vector<std::string> run_twice_ids;
  long outstanding_at_end = 0;
  Slack slack;
  std::vector<std::string> growth;  // "fds 12 -> 30 (slack 4)" for every breach
  std::string error;                // set when the run itself could not be made
  bool ok() const;
  std::string table() const;  // the printed figures, verdict last
};

// Runs the loop for options.duration; `log` receives progress lines.
SoakReport run_soak(const SoakOptions& options, const std::function<void(const std::string&)>& log);

}  // namespace hx::runner::soak
