#include "updater/release_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/base64.h"

namespace hx::updater::testing {

// A failing command records a gtest failure and also throws, so the rest of the setup does not
// run.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "command failed: " << command;
    throw std::runtime_error("command failed: " + command);
  }
}

// The file is read in binary mode, so programs and signatures come back byte for byte.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string release_program(const std::string& version, std::size_t padding) {
  // The built program is read once per process and each call edits its own copy.
  static const std::string built = read_file(HX_RELEASE_PROGRAM);
  static constexpr std::string_view kMarker = "HX_RELEASE_PROGRAM_VERSION:";
  std::string out = built;
  const auto at = out.find(kMarker);
  // The slot is 64 bytes and the marker takes 27, so the version plus its NUL must fit in the
  // remaining 37: at most 36 characters.
  if (at == std::string::npos || version.size() >= 64 - kMarker.size()) {
    throw std::runtime_error("the release program has no room for version " + version);
  }
  // The version and a NUL overwrite the start of the slot, so the program prints exactly the
  // version; an empty version writes only the NUL, which makes the program exit with status 3.
  out.replace(at + kMarker.size(), version.size() + 1, version + '\0');
  // Bytes after the last section are never loaded, so the program still runs.
  return out + std::string(padding, 'x');
}

ReleaseKit::ReleaseKit() {
  // mkdtemp replaces XXXXXX in place, so it needs the string's writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "hx-update-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  const std::string d = dir_.string();
  write_file(dir_ / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  // The CA signs the server's request; both certificates last two days.
  run("cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-keyout ca.key -out ca.pem -days 2 -subj /CN=hx-test-ca 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
      "-out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem "
      "-days 2 -extfile server.ext 2>/dev/null");
}

ReleaseKit::~ReleaseKit() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

KeyPair ReleaseKit::make_keys(const std::string& name) {
  KeyPair keys{dir_ / (name + ".pub"), dir_ / (name + ".key"), {}};
  // -W makes a key with no password, and stdin from /dev/null keeps minisign from waiting on a
  // prompt.
  run("minisign -G -W -p '" + keys.pub.string() + "' -s '" + keys.key.string() + "' </dev/null >/dev/null");
  // setting is the base64 of the whole public key file, comment line included.
  keys.setting = hx::base64_encode(read_file(keys.pub));
  return keys;
}

std::string ReleaseKit::sign(const std::filesystem::path& file, const KeyPair& keys,
                             const std::string& comment, bool legacy) {
  // The signature file is named after the signed file, so signing another file with the same name
  // overwrites it.
  const auto sig = dir_ / (file.filename().string() + ".minisig");
  // -l gives the legacy form; the trusted comment goes inside single quotes, so it cannot contain
  // one.
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + keys.key.string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t '" + comment + "' </dev/null >/dev/null");
  return hx::base64_encode(read_file(sig));
}

ReleaseServer::ReleaseServer(const ReleaseKit& kit)
    : server_(kit.cert_file().c_str(), kit.key_file().c_str()) {
  server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // A path with no route gets a 404.
    Route route{404, "not found"};
    {
      // The lock is held only to copy the route, so set can run while a response is being sent.
      std::lock_guard lock(mutex_);
      if (auto it = routes_.find(request.path); it != routes_.end()) route = it->second;
    }
    response.status = route.status;
    if (route.chunked) {
      // The provider is called again after the handler returns, so the body is kept alive by the
      // shared_ptr it captures.
      auto body = std::make_shared<std::string>(std::move(route.body));
      response.set_chunked_content_provider("application/octet-stream",
                                            [body](std::size_t offset, httplib::DataSink& sink) {
                                              constexpr std::size_t kPiece = 64 * 1024;
                                              if (offset >= body->size()) {
                                                sink.done();
                                                return true;
                                              }
                                              // The body goes out in pieces of at most 64 KiB.
                                              const auto n = std::min(kPiece, body->size() - offset);
                                              return sink.write(body->data() + offset, n);
                                            });
    } else if (route.status != 204) {
      response.set_content(route.body, "application/octet-stream");
    }
  });
  // Binding before listening picks a free loopback port that url() can report at once.
  port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

ReleaseServer::~ReleaseServer() {
  // stop makes the listening thread return, so the join below can finish.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void ReleaseServer::set(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string ReleaseServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace hx::updater::testing
