#pragma once
// Figures that cannot mislead: every benchmark prints the machine's load average and core
// count when it starts and ends, runs its sides in turns for several rounds, prints every
// round and the median, and says so when the machine was too busy for its figures to count.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::bench {

// The load on the machine over one benchmark's run.
class Machine {
 public:
  // Prints "<name>: start: load average 1.23 on 8 cores".
  explicit Machine(std::string name);
  // Notes the load now; call it after every round.
  void sample();
  // Prints the end line and, when the load average went over half the cores at any sample,
  // "noisy machine: figures not comparable".
  void finish();
  ~Machine();

  unsigned cores() const { return cores_; }

 private:
  std::string name_;
  unsigned cores_;
  double highest_ = 0;
  bool finished_ = false;
};

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// "  <label> rounds [a, b, c] median m <unit>"; returns the median.
double print_rounds(std::string_view label, const std::vector<double>& values, std::string_view unit,
                    int decimals = 1);

// "  <label> per round [a/b, ...] median r": each round's ratio, which a machine that slows
// both sides of a round alike leaves standing; returns the median.
double print_ratios(std::string_view label, const std::vector<double>& a, const std::vector<double>& b);

// One side of a comparison: a round's figure, or nothing when the round failed.
using Side = std::function<std::optional<double>()>;

// Runs the sides in turns, each once per round, for `rounds` rounds, sampling the load after
// every round. The figures of each side in round order; nothing when a round failed.
std::optional<std::vector<std::vector<double>>> alternate(const std::vector<Side>& sides, int rounds,
                                                          Machine& machine);

}  // namespace hx::bench
