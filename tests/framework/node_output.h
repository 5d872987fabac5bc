#pragma once
// Runs a script under Node for the page-script tests: `write` puts what Node needs into a
// scratch folder (given its path) and returns the command line's arguments; the answer is
// Node's standard output, and a failing run fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace hx::fw {

inline std::string node_output(const std::function<std::string(const std::filesystem::path&)>& write) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("hx-page-node-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  const std::string command = "node " + write(dir);
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
  }
  std::filesystem::remove_all(dir);
  return output;
}

}  // namespace hx::fw
