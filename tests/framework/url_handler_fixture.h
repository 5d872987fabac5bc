#pragma once
// A desktop whose only URL handler is a stub: XDG folders in a temporary folder where one
// .desktop entry handles the given schemes by appending the URL it receives to a file.
// apply() points this process's XDG variables at them; it must run before GIO first looks
// up a handler (GIO reads the folders once per process). Schemes left out have no handler,
// since the system's folders are hidden.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace hx::test {

class UrlHandlerDirs {
 public:
  explicit UrlHandlerDirs(std::vector<std::string> schemes = {"http", "https", "mailto"}) {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("hx-url-handler-" + std::to_string(random()) + std::to_string(random()));
    const auto apps = root_ / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(root_ / "config");
    std::filesystem::create_directories(root_ / "none");
    const auto stub = root_ / "hx-url-stub";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << received_file().string() << "'\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    std::string types, defaults;
    for (const auto& scheme : schemes) {
      types += "x-scheme-handler/" + scheme + ";";
      defaults += "x-scheme-handler/" + scheme + "=hx-url-stub.desktop\n";
    }
    std::ofstream(apps / "hx-url-stub.desktop")
        << "[Desktop Entry]\nType=Application\nName=URL stub\nExec=" << stub.string()
        << " %u\nNoDisplay=true\nMimeType=" << types << "\n";
    std::ofstream(root_ / "config" / "mimeapps.list") << "[Default Applications]\n" << defaults;
  }
  ~UrlHandlerDirs() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  UrlHandlerDirs(const UrlHandlerDirs&) = delete;
  UrlHandlerDirs& operator=(const UrlHandlerDirs&) = delete;

  void apply() const {
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
  }

  std::filesystem::path received_file() const { return root_ / "received"; }

  // The URLs the stub has received so far, one a line.
  std::vector<std::string> received() const {
    std::vector<std::string> urls;
    std::ifstream in(received_file());
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
  }

  // Waits (up to 20 s) until the stub has received `count` URLs; the handler is a separate
  // process that the desktop starts and does not wait for.
  std::vector<std::string> wait_for(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto urls = received();
    while (urls.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      urls = received();
    }
    return urls;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace hx::test
