// Search figures on a generated tree of 50,000 files: the grep task's search beside
// `grep -rn` with the same folders excluded (and ripgrep's figure when `rg` is installed),
// and glob "**/*.txt" beside `find -name`. Each round runs every side once, so a loaded
// machine slows them alike; the best round of each counts. Prints its figures; not a test.
// Usage: runner_files_bench [folder to build the tree in]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/rounds.h"
#include "runner/glob.h"
#include "runner/grep.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 50'000;
constexpr int kFilesPerFolder = 100;
constexpr int kRuns = 5;
// A glob round takes a few hundredths of a second, so more of them are needed to see past a
// busy machine's noise.
constexpr int kGlobRuns = 15;
constexpr const char* kPattern = "needle_[0-9]+";
constexpr double kGrepGoal = 0.8;
constexpr double kGlobGoal = 1.0;

// Text files in nested folders, 1 in 250 holding a match, a few skipped folders beside them,
// and 1 in 150 named *.txt.
void build_tree(const fs::path& root) {
  std::mt19937 gen(7);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "return", "value", "index", "thing"};
  const char* exts[] = {".py", ".js", ".md", ".cc"};
  const char* skipped[] = {"node_modules", ".git", "build", "__pycache__"};
  std::size_t bytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    const int folder = i / kFilesPerFolder;
    fs::path dir = root / ("pkg" + std::to_string(folder % 20)) / ("mod" + std::to_string(folder));
    if (folder % 25 == 3) dir /= skipped[folder % 4];
    fs::create_directories(dir);
    const std::string ext = i % 150 == 0 ? ".txt" : exts[i % 4];
    std::ofstream out(dir / ("file" + std::to_string(i) + ext), std::ios::binary);
    const int lines = 2 + static_cast<int>(gen() % 6);
    for (int l = 0; l < lines; ++l) {
      std::string line;
      for (int w = 0; w < 4 + static_cast<int>(gen() % 8); ++w) {
        line += words[gen() % 8];
        line += ' ';
      }
      if (l == 1 && i % 250 == 0) line += "needle_" + std::to_string(i);
      line += '\n';
      out << line;
      bytes += line.size();
    }
  }
  std::printf("tree: %d files, %.1f MB of text, under %s\n", kFiles, bytes / 1e6, root.c_str());
}

template <class F>
double seconds(F&& work) {
  const auto t0 = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void run_shell(const std::string& command) {
  if (std::system(command.c_str()) == -1) std::perror("system");
}

// Every side's seconds per round; every round runs the sides one after another.
std::vector<std::vector<double>> rounds_of(const std::vector<std::function<void()>>& sides, int rounds,
                                           hx::bench::Machine& machine) {
  std::vector<hx::bench::Side> timed;
  for (const auto& side : sides)
    timed.push_back([&side]() -> std::optional<double> { return seconds(side); });
  return *hx::bench::alternate(timed, rounds, machine);
}

bool have_ripgrep() { return std::system("command -v rg > /dev/null 2>&1") == 0; }

// Lines that `command` prints, so both sides are seen to find the same things.
std::size_t shell_lines(const std::string& command) {
  std::size_t lines = 0;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    for (int c; (c = std::fgetc(out)) != EOF;) lines += c == '\n';
    ::pclose(out);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  hx::bench::Machine machine("runner_files");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path root = base / "runner_files_bench_tree";
  fs::remove_all(root);
  build_tree(root);

  auto compiled = hx::runner::GrepPattern::compile(kPattern, "");
  if (!compiled) return 1;
  std::string excludes;
  std::string rg_excludes;
  for (auto name : hx::runner::GREP_SKIP_DIRS) {
    excludes += " --exclude-dir='" + std::string(name) + "'";
    rg_excludes += " -g '!" + std::string(name) + "/'";
  }
  const std::string quoted_root = "'" + root.string() + "'";
  const std::string grep_run = "grep -rnE" + excludes + " '" + kPattern + "' " + quoted_root;
  // Hidden files searched and ignore files disregarded, as the grep task does.
  const std::string rg_run =
      "rg -n --no-config --hidden --no-ignore" + rg_excludes + " '" + kPattern + "' " + quoted_root;
  const bool rg = have_ripgrep();

  std::size_t matches = 0;
  std::vector<std::function<void()>> sides = {
      [&] { matches = hx::runner::grep_search(root, root, *compiled).size(); },
      [&] { run_shell(grep_run + " > /dev/null"); }};
  if (rg) sides.push_back([&] { run_shell(rg_run + " > /dev/null"); });
  const auto grep_rounds = rounds_of(sides, kRuns, machine);
  std::printf("grep task: %zu matching lines; grep -rn: %zu matching lines\n", matches,
              shell_lines(grep_run));
  const double grep_task = hx::bench::print_rounds("grep task", grep_rounds[0], "s", 3);
  const double grep_rn = hx::bench::print_rounds("grep -rn", grep_rounds[1], "s", 3);
  std::printf("  ratio grep task / grep -rn %.2f (goal <= %.1f)\n", grep_task / grep_rn, kGrepGoal);
  hx::bench::print_ratios("grep task / grep -rn", grep_rounds[0], grep_rounds[1]);
  if (rg) {
    std::printf("  ripgrep: %zu matching lines\n", shell_lines(rg_run));
    const double ripgrep = hx::bench::print_rounds("ripgrep", grep_rounds[2], "s", 3);
    std::printf("  grep task / ripgrep %.2f\n", grep_task / ripgrep);
  } else {
    std::printf("  ripgrep: not installed (the Debian package ripgrep), no figure\n");
  }

  std::size_t found = 0;
  const std::string find_run = "find " + quoted_root + " -name '*.txt'";
  const auto glob_rounds = rounds_of({[&] { found = hx::runner::glob_search(root, "**/*.txt", root).size(); },
                                      [&] { run_shell(find_run + " > /dev/null"); }},
                                     kGlobRuns, machine);
  std::printf("glob **/*.txt: %zu paths; find -name: %zu paths\n", found, shell_lines(find_run));
  const double glob = hx::bench::print_rounds("glob", glob_rounds[0], "s", 3);
  const double find = hx::bench::print_rounds("find -name", glob_rounds[1], "s", 3);
  std::printf("  ratio glob / find %.2f (goal <= %.1f)\n", glob / find, kGlobGoal);
  hx::bench::print_ratios("glob / find", glob_rounds[0], glob_rounds[1]);
  fs::remove_all(root);
  return 0;
}
