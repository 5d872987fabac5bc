#pragma once
// What the update tests publish: a temporary folder, a CA and server certificate made with
// openssl, minisign key pairs and signatures made with minisign, and an HTTPS server on
// 127.0.0.1:0 that answers each path with a fixed status and body.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace hx::updater::testing {

// Runs a shell command; fails the test (and throws) when it does not exit 0.
void run(const std::string& command);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A program of this machine, as a released build, that answers "--version" with `version`
// (an empty one: exits 3), followed by `padding` bytes.
std::string release_program(const std::string& version, std::size_t padding = 0);

struct KeyPair {
  std::filesystem::path pub, key;
  std::string setting;  // base64 of the whole public-key file, as the build setting holds it
};

class ReleaseKit {
 public:
  ReleaseKit();
  ~ReleaseKit();
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path cert_file() const { return dir_ / "server.pem"; }
  std::filesystem::path key_file() const { return dir_ / "server.key"; }

  KeyPair make_keys(const std::string& name);
  // The base64 of the signature file minisign writes for `file`.
  std::string sign(const std::filesystem::path& file, const KeyPair& keys, const std::string& comment,
                   bool legacy = false);

 private:
  std::filesystem::path dir_;
};

struct Route {
  int status = 200;
  std::string body;
  bool chunked = false;  // no Content-Length
};

class ReleaseServer {
 public:
  explicit ReleaseServer(const ReleaseKit& kit);
  ~ReleaseServer();
  void set(const std::string& path, Route route);
  std::string url(const std::string& path) const;
  std::uint16_t port() const { return port_; }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
};

}  // namespace hx::updater::testing
