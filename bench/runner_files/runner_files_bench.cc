// Search figures on a generated tree of 50,000 files: the grep task's search beside
// `grep -rn` with the same folders excluded, and glob "**/*.txt" beside `find -name`.
// Prints its figures; not a test. Usage: runner_files_bench [folder to build the tree in]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runner/glob.h"
#include "runner/grep.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 50'000;
constexpr int kFilesPerFolder = 100;
constexpr int kRuns = 5;
constexpr const char* kPattern = "needle_[0-9]+";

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
double best_seconds(F&& work) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

double shell_seconds(const std::string& command) {
  return best_seconds([&] {
    if (std::system(command.c_str()) == -1) std::perror("system");
  });
}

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
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path root = base / "runner_files_bench_tree";
  fs::remove_all(root);
  build_tree(root);

  auto compiled = hx::runner::GrepPattern::compile(kPattern, "");
  if (!compiled) return 1;
  std::size_t matches = 0;
  const double ours = best_seconds([&] {
    matches = hx::runner::grep_search(root, root, *compiled).size();
  });
  std::string excludes;
  for (auto name : hx::runner::GREP_SKIP_DIRS) excludes += " --exclude-dir='" + std::string(name) + "'";
  const std::string grep_run = "grep -rnE" + excludes + " '" + kPattern + "' '" + root.string() + "'";
  const double theirs = shell_seconds(grep_run + " > /dev/null");
  std::printf("grep task: %zu matching lines, %.3f s; grep -rn: %zu matching lines, %.3f s; "
              "ratio %.2f (goal <= 1.5)\n",
              matches, ours, shell_lines(grep_run), theirs, ours / theirs);

  std::size_t found = 0;
  const double glob_ours =
      best_seconds([&] { found = hx::runner::glob_search(root, "**/*.txt", root).size(); });
  const std::string find_run = "find '" + root.string() + "' -name '*.txt'";
  const double glob_find = shell_seconds(find_run + " > /dev/null");
  std::printf("glob **/*.txt: %zu paths, %.3f s; find -name: %zu paths, %.3f s; ratio %.2f\n", found,
              glob_ours, shell_lines(find_run), glob_find, glob_ours / glob_find);
  std::printf("(best of %d warm runs each)\n", kRuns);
  fs::remove_all(root);
  return 0;
}
