#pragma once
// A temporary folder a fuzz target makes once and works in for every input; removed at exit.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_check.h"

namespace hx::fuzz {

inline std::filesystem::path scratch_folder(const char* name) {
  std::string folder = (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
  if (::mkdtemp(folder.data()) == nullptr) fault("no scratch folder");
  static std::string keep;  // one per target
  keep = folder;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(keep, ec);
  });
  return folder;
}

}  // namespace hx::fuzz
