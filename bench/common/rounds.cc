/*
 * Machine tracks the highest one-minute load average seen from construction to finish. alternate
 * runs the sides in turn for each round and samples the load after every round. median,
 * print_rounds and print_ratios format per-round figures and return their median. finish runs
 * once, whether it is called directly or from the destructor.
 */
#include "common/rounds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace hx::bench {

namespace {

// The one-minute load average; negative when the system does not tell it.
double load_now() {
  double load[1];
  // getloadavg returns how many samples it filled; anything other than 1 yields -1.
  return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

Machine::Machine(std::string name)
    : name_(std::move(name)), cores_(std::max(1u, std::thread::hardware_concurrency())) {
  highest_ = load_now();
  std::printf("%s: start: load average %.2f on %u cores\n", name_.c_str(), highest_, cores_);
  std::fflush(stdout);
}

void Machine::sample() { highest_ = std::max(highest_, load_now()); }

void Machine::finish() {
  // The finished_ guard makes a later destructor call print nothing more.
  if (finished_) return;
  finished_ = true;
  const double end = load_now();
  highest_ = std::max(highest_, end);
  std::printf("%s: end: load average %.2f on %u cores (highest seen %.2f)\n", name_.c_str(), end, cores_,
              highest_);
  // For example, on 8 cores the warning appears once the highest load seen exceeds 4.0.
  if (highest_ > cores_ / 2.0) std::printf("%s: noisy machine: figures not comparable\n", name_.c_str());
  std::fflush(stdout);
}

Machine::~Machine() { finish(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // With an odd count the middle value is taken; otherwise the two middle values are averaged. For
  // example, {1, 3, 5, 7} gives (3 + 5) / 2 = 4.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double print_rounds(std::string_view label, const std::vector<double>& values, std::string_view unit,
                    int decimals) {
  std::string list;
  for (double v : values) {
    if (!list.empty()) list += ", ";
    char number[32];
    std::snprintf(number, sizeof number, "%.*f", decimals, v);
    list += number;
  }
  const double m = median(values);
  std::printf("  %-40.*s rounds [%s] median %.*f %.*s\n", static_cast<int>(label.size()), label.data(),
              list.c_str(), decimals, m, static_cast<int>(unit.size()), unit.data());
  std::fflush(stdout);
  return m;
}

double print_ratios(std::string_view label, const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  // Pairs entries up to the shorter list. A round whose b figure is not positive gets a ratio of 0
  // instead of a division.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  std::string list;
  for (double r : ratios) {
    char number[32];
    // The separator is written into the same buffer, so the first entry gets none.
    std::snprintf(number, sizeof number, "%s%.2f", list.empty() ? "" : ", ", r);
    list += number;
  }
  const double m = median(ratios);
  std::printf("  %-40.*s per round [%s] median %.2f\n", static_cast<int>(label.size()), label.data(),
              list.c_str(), m);
  std::fflush(stdout);
  return m;
}

std::optional<std::vector<std::vector<double>>> alternate(const std::vector<Side>& sides, int rounds,
                                                          Machine& machine) {
  std::vector<std::vector<double>> figures(sides.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      auto figure = sides[i]();
      // The first failed figure abandons the whole run, and no partial figures are returned.
      if (!figure) return std::nullopt;
      figures[i].push_back(*figure);
    }
    // Samples once per round, after every side has run.
    machine.sample();
  }
  return figures;
}

}  // namespace hx::bench
