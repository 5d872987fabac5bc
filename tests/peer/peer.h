#pragma once
// Test fixture around tests/peer/peer.js, a real socket.io 4.8 server run with node.
//
// Protocol (the full list is at the top of peer.js): the peer takes its options as one JSON
// argument, prints {"type":"listening","port":N}, then reads one JSON command per line on
// stdin and prints one JSON report per line on stdout: "connection" (with the client's
// auth object), "refused", "disconnect", "event" (name, args, socket id), "done" (after
// each command, echoing its "id"), "closed", "error".
//
// Typical use in a test:
//   hx::test::Peer peer({{"auth", {{"token", "t"}}}});
//   ASSERT_TRUE(peer.ok()) << peer.error();
//   ... connect a client to peer.url() ...
//   auto conn = peer.wait_type("connection");           // bounded wait, nullopt on time-out
//   peer.emit("runner.read_file", json::array({{{"task_id", "t1"}}}));
//   auto ev = peer.wait_event("runner.result");
//   peer.drop();  peer.restart();  peer.config({{"rules", ...}});
//
// Options worth knowing: "tls" {key, cert} (see make_tls_files), "pingInterval",
// "pingTimeout", "maxHttpBufferSize" (default 100 MiB), "auth" + "refuse", "summarize"
// (long strings reported as {"$string":{"length","sha256"}}), "rules" (automatic replies,
// e.g. acknowledge every "runner.result":
//   {{"on", "runner.result"}, {"emit", "runner.result_ack"},
//    {"args", json::array({{{"task_id", {{"$from", "0.task_id"}}}}})}}).
// Every wait is bounded; all reports stay readable through lines() for the whole run.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace hx::test {

using nlohmann::json;

inline constexpr std::chrono::milliseconds kPeerWait{15000};

class Peer {
 public:
  explicit Peer(json options = json::object());
  // Another script of this folder that speaks the same line protocol (soak_service.js).
  Peer(std::string_view script, json options);
  // Lets tests write Peer peer({{"auth", {{"token", "t"}}}}) without ambiguity.
  Peer(std::initializer_list<nlohmann::detail::json_ref<json>> options) : Peer(json(options)) {}
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool ok() const { return error_.empty(); }
  // The node process, so that a test can tell it from the processes under test.
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }

  std::uint16_t port() const;
  // scheme://127.0.0.1:port/ (scheme "http", "https", "ws" or "wss").
  std::string url(std::string_view scheme = "http") const;

  // Writes one command line; no wait.
  void send(const json& command);
  // Sends the command with a fresh "id" and waits for its "done" line.
  std::optional<json> command(json command, std::chrono::milliseconds timeout = kPeerWait);

  // Convenience commands; each waits for its "done" line.
  std::optional<json> emit(std::string event, json args, std::string to = "");
  std::optional<json> drop(std::string to = "", std::string how = "disconnect");
  std::optional<json> config(json options);
  bool restart(json options = json::object());
  bool close();
  std::vector<std::string> sockets();

  // Reports seen so far; a mark() taken before an action lets a wait ignore older lines.
  std::size_t mark() const;
  std::vector<json> lines(std::size_t from = 0) const;
  std::vector<json> events(std::string_view name, std::size_t from = 0) const;
  std::size_t count(const std::function<bool(const json&)>& pred, std::size_t from = 0) const;

  // Waits for the first report at index >= from that matches; nullopt on time-out or exit.
  std::optional<json> wait_for(const std::function<bool(const json&)>& pred,
                               std::chrono::milliseconds timeout = kPeerWait, std::size_t from = 0);
  std::optional<json> wait_type(std::string_view type, std::chrono::milliseconds timeout = kPeerWait,
                                std::size_t from = 0);
  std::optional<json> wait_event(std::string_view event, std::chrono::milliseconds timeout = kPeerWait,
                                 std::size_t from = 0);
  // Waits until at least n reports match.
  bool wait_count(const std::function<bool(const json&)>& pred, std::size_t n,
                  std::chrono::milliseconds timeout = kPeerWait, std::size_t from = 0);

  // Ends the peer (closes its stdin, kills it if it lingers). Also done by the destructor.
  void stop();

 private:
  void read_loop();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string error_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  bool eof_ = false;
  std::uint16_t port_ = 0;
  std::mutex write_mu_;
  int next_id_ = 1;
};

// A CA, a server certificate signed by it for 127.0.0.1 and localhost, one signed by it
// for another host name only, and a self-signed certificate no one trusts, made with the
// openssl command in `dir`.
struct TlsFiles {
  std::filesystem::path ca_cert;
  std::filesystem::path server_key;
  std::filesystem::path server_cert;
  std::filesystem::path untrusted_key;
  std::filesystem::path untrusted_cert;
  std::filesystem::path wrong_host_key;
  std::filesystem::path wrong_host_cert;  // names only "elsewhere.invalid"
};
Result<TlsFiles> make_tls_files(const std::filesystem::path& dir);

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string sha256_hex(std::string_view data);

}  // namespace hx::test
