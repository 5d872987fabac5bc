// Starts of /bin/true, each waited for, from a process holding about 170 MB resident (as the app
// does once its web view runs): by our start path (Child::spawn, then wait) against posix_spawn
// and waitpid. The sides take turns for several rounds; every round in time per start, each
// round's ratio and the median ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/rounds.h"
#include "platform/descriptor_limit.h"
#include "platform/process.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeldBytes = 170u * 1024 * 1024;
constexpr int kRounds = 5;
constexpr int kStarts = 100;
constexpr double kGoal = 1.2;  // ours / posix_spawn, in time per start
constexpr const char* kProgram = "/bin/true";

// Milliseconds per start over kStarts starts of `start_and_wait`; nothing when one failed.
template <class F>
std::optional<double> ms_per_start(F start_and_wait) {
  const auto start = Clock::now();
  for (int i = 0; i < kStarts; ++i) {
    if (!start_and_wait()) return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kStarts;
}

bool ours() {
  hx::platform::SpawnOptions options;
  options.program = kProgram;
  auto child = hx::platform::Child::spawn(options);
  if (!child) {
    std::fprintf(stderr, "Child::spawn failed: %s\n", child.error().c_str());
    return false;
  }
  auto status = child->wait();
  return status && status->success();
}

bool plain_posix_spawn() {
  char* const argv[] = {const_cast<char*>(kProgram), nullptr};
  pid_t pid;
  if (const int rc = ::posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ); rc != 0) {
    std::fprintf(stderr, "posix_spawn failed: %d\n", rc);
    return false;
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  hx::bench::Machine machine("program_start");
  // As the app runs: its descriptor limit raised, the started one given back to its children.
  if (auto raised = hx::platform::raise_descriptor_limit(); !raised) {
    std::fprintf(stderr, "raise_descriptor_limit: %s\n", raised.error().c_str());
  }
  // Every byte written, so that all of it is resident and mapped; the barrier keeps the writes.
  std::vector<unsigned char> held(kHeldBytes, 1);
  asm volatile("" : : "r"(held.data()) : "memory");
  std::printf("  holding %zu MB resident, %d rounds of %d starts of %s per side\n", kHeldBytes >> 20, kRounds,
              kStarts, kProgram);

  auto rounds = hx::bench::alternate(
      {[] { return ms_per_start(ours); }, [] { return ms_per_start(plain_posix_spawn); }}, kRounds, machine);
  if (!rounds) {
    std::fprintf(stderr, "a round failed\n");
    return 1;
  }
  const double o = hx::bench::print_rounds("Child::spawn + wait", (*rounds)[0], "ms per start", 3);
  const double p = hx::bench::print_rounds("posix_spawn + waitpid", (*rounds)[1], "ms per start", 3);
  const double ratio = hx::bench::print_ratios("ours / posix_spawn", (*rounds)[0], (*rounds)[1]);
  std::printf("  ratio of medians %.2f; median ratio %.2f (goal <= %.1f)%s\n", o / p, ratio, kGoal,
              ratio <= kGoal ? "" : "  MISSED");
  // Held to the end.
  asm volatile("" : : "r"(held.data()) : "memory");
  machine.finish();
  return 0;
}
