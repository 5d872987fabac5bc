// scripts/soak's program: the runner against the soak service for the given minutes (default
// 30), a sample of its descriptors, threads, children and memory every 5 minutes, then the
// figures and a verdict. Exit status 0 only on a passing verdict.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>

#include "runner/soak/soak_loop.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  // The runner's own info lines (every connect and close) would bury the figures.
  spdlog::set_level(spdlog::level::warn);
  hx::runner::soak::SoakOptions options;
  const double minutes = argc > 1 ? std::strtod(argv[1], nullptr) : 30.0;
  if (!(minutes > 0)) {
    std::fprintf(stderr, "usage: %s [minutes]\n", argv[0]);
    return 2;
  }
  options.duration = std::chrono::seconds(static_cast<long>(minutes * 60));
  // The baseline comes after a minute of work (30 s for runs under 10 minutes).
  options.warm_up = minutes >= 10 ? 60s : 30s;
  if (argc > 2) options.seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto report = hx::runner::soak::run_soak(options, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  std::printf("\n%s", report.table().c_str());
  return report.ok() ? 0 : 1;
}
