/*
 * Gives a test its own folder under the system temp directory, named from two random numbers and
 * created at once. Copying is deleted, so only one object removes a given folder.
 */
#pragma once
// A fresh folder per test, removed at the end.
#include <filesystem>
#include <random>
#include <string>

namespace hx::test {

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("hx-lib-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace hx::test
