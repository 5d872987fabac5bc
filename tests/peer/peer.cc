/*
 * Runs a node peer script as a child process for tests. The constructor spawns it with pipes on
 * stdin and stdout, and a reader thread splits stdout into lines, parses each as JSON and appends
 * it to a list shared under mu_, waking waiters on cv_. Commands go out as JSON lines tagged with
 * a rising id, and a "done" line carrying that id answers each. The wait and count helpers scan
 * the list from a mark, so earlier lines are not matched again. Also builds test TLS certificates
 * with the openssl tool, temporary folders and hex SHA-256 digests.
 */
#include "peer/peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <openssl/evp.h>

extern char** environ;

namespace hx::test {

namespace {

// Loops because write may take only part of the data; EINTR retries, and any other error returns
// false, which with SIGPIPE ignored is how a closed peer shows up.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Runs a program with arguments, output discarded; true when it exits with status 0.
bool run_quiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // All three standard streams go to /dev/null, so tool output never mixes with the test's own.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Delegates to the script constructor with the default script peer.js.
Peer::Peer(json options) : Peer("peer.js", std::move(options)) {}

Peer::Peer(std::string_view script, json options) {
  // A peer that died must not take the test process with it on the next write.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the child keeps only the copies that
  // dup2 places on descriptors 0 and 1.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Options that are not an object are sent as "{}", so the script always gets a JSON object as
  // its third argument.
  std::string opts = options.is_object() ? options.dump() : "{}";
  std::vector<std::string> argv_s = {"node", std::string(HALVANTH_TEST_PEER_DIR "/") + std::string(script),
                                     opts};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  // These are stored even when the spawn failed, so stop can still close both descriptors.
  in_fd_ = in[1];
  out_fd_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    error_ = std::string("cannot start node: ") + std::strerror(rc);
    return;
  }
  // The reader must start before the wait, since only it fills lines_; the constructor then blocks
  // until a "listening" line arrives or the wait gives up.
  reader_ = std::thread([this] { read_loop(); });
  auto listening = wait_type("listening");
  if (!listening) {
    error_ = "the peer did not report its port";
    return;
  }
}

Peer::~Peer() { stop(); }

void Peer::read_loop() {
  std::string buf;
  std::array<char, 1 << 16> chunk;
  for (;;) {
    ssize_t n = ::read(out_fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The search starts at the old buffer size, since earlier bytes held no newline; a line split
    // across reads is completed by a later chunk.
    std::size_t scan = buf.size();
    buf.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    std::size_t nl;
    while ((nl = buf.find('\n', scan)) != std::string::npos) {
      std::string_view line(buf.data() + start, nl - start);
      // Parses without throwing; a line that is not JSON is kept as a "text" record holding the
      // raw line.
      json j = json::parse(line, nullptr, false);
      if (j.is_discarded()) j = json{{"type", "text"}, {"text", std::string(line)}};
      {
        std::lock_guard lock(mu_);
        // Each "listening" line with a port overwrites port_, so port() returns the latest one
        // reported.
        if (j.value("type", "") == "listening" && j.contains("port")) port_ = j["port"].get<std::uint16_t>();
        lines_.push_back(std::move(j));
      }
      cv_.notify_all();
      start = nl + 1;
      scan = start;
    }
    // Drops the lines already handled and keeps any unfinished tail for the next read.
    buf.erase(0, start);
  }
  {
    std::lock_guard lock(mu_);
    // Set on end of file or a read error, so waiters stop expecting lines that cannot come.
    eof_ = true;
  }
  cv_.notify_all();
}

std::uint16_t Peer::port() const {
  std::lock_guard lock(mu_);
  return port_;
}

std::string Peer::url(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()) + "/";
}

void Peer::send(const json& command) {
  std::lock_guard lock(write_mu_);
  // After stop has closed stdin, sends are dropped without error.
  if (in_fd_ < 0) return;
  write_all(in_fd_, command.dump() + "\n");
}

// Returns the matching "done" line, or nothing if the timeout passes or the peer's output ends
// first.
std::optional<json> Peer::command(json command, std::chrono::milliseconds timeout) {
  int id;
  {
    std::lock_guard lock(write_mu_);
    // Ids come from next_id_ under write_mu_, so commands sent from several threads get distinct
    // ids.
    id = next_id_++;
  }
  command["id"] = id;
  // The mark is taken before sending, so a "done" line that arrives at once is still inside the
  // scanned range.
  std::size_t from = mark();
  send(command);
  return wait_for(
      [id](const json& j) { return j.value("type", "") == "done" && j.contains("id") && j["id"] == id; },
      timeout, from);
}

std::optional<json> Peer::emit(std::string event, json args, std::string to) {
  json cmd = {{"cmd", "emit"}, {"event", std::move(event)}, {"args", std::move(args)}};
  if (!to.empty()) cmd["to"] = std::move(to);
  return command(std::move(cmd));
}

std::optional<json> Peer::drop(std::string to, std::string how) {
  json cmd = {{"cmd", "drop"}, {"how", std::move(how)}};
  if (!to.empty()) cmd["to"] = std::move(to);
  return command(std::move(cmd));
}

std::optional<json> Peer::config(json options) {
  options["cmd"] = "config";
  return command(std::move(options));
}

bool Peer::restart(json options) {
  // Options that are not an object are replaced by an empty object so the "cmd" field can be set.
  if (!options.is_object()) options = json::object();
  options["cmd"] = "restart";
  return command(std::move(options)).has_value();
}

bool Peer::close() { return command(json{{"cmd", "close"}}).has_value(); }

std::vector<std::string> Peer::sockets() {
  std::vector<std::string> ids;
  // The list stays empty when the command gets no answer or the answer has no "ids" field.
  if (auto done = command(json{{"cmd", "sockets"}}); done && done->contains("ids")) {
    for (const auto& id : (*done)["ids"]) ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::size_t Peer::mark() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

std::vector<json> Peer::lines(std::size_t from) const {
  std::lock_guard lock(mu_);
  // A mark at or past the end gives an empty list.
  if (from >= lines_.size()) return {};
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

std::vector<json> Peer::events(std::string_view name, std::size_t from) const {
  std::vector<json> res;
  // Filters a copy of the lines, so the matching runs without holding mu_.
  for (auto& j : lines(from)) {
    if (j.value("type", "") == "event" && j.value("event", "") == name) res.push_back(std::move(j));
  }
  return res;
}

// pred runs while mu_ is held, so it must not call members that lock mu_.
std::size_t Peer::count(const std::function<bool(const json&)>& pred, std::size_t from) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (std::size_t i = from; i < lines_.size(); ++i) n += pred(lines_[i]) ? 1 : 0;
  return n;
}

std::optional<json> Peer::wait_for(const std::function<bool(const json&)>& pred,
                                   std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lock(mu_);
  std::size_t i = from;
  std::optional<json> found;
  // i persists across wakeups, so each check scans only lines added since the last one; the wait
  // ends on a match or at end of output, and found stays empty on a timeout or when output ends
  // without a match.
  cv_.wait_for(lock, timeout, [&] {
    for (; i < lines_.size(); ++i) {
      if (pred(lines_[i])) {
        found = lines_[i];
        return true;
      }
    }
    return eof_;
  });
  return found;
}

std::optional<json> Peer::wait_type(std::string_view type, std::chrono::milliseconds timeout,
                                    std::size_t from) {
  return wait_for([type](const json& j) { return j.value("type", "") == type; }, timeout, from);
}

std::optional<json> Peer::wait_event(std::string_view event, std::chrono::milliseconds timeout,
                                     std::size_t from) {
  return wait_for(
      [event](const json& j) { return j.value("type", "") == "event" && j.value("event", "") == event; },
      timeout, from);
}

bool Peer::wait_count(const std::function<bool(const json&)>& pred, std::size_t n,
                      std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lock(mu_);
  // The wait also ends at end of output, so its result alone cannot tell success; the second count
  // decides, giving false when output ended short of n matching lines.
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t c = 0;
    for (std::size_t i = from; i < lines_.size(); ++i) c += pred(lines_[i]) ? 1 : 0;
    return c >= n || eof_;
  }) && [&] {
    std::size_t c = 0;
    for (std::size_t i = from; i < lines_.size(); ++i) c += pred(lines_[i]) ? 1 : 0;
    return c >= n;
  }();
}

// Order matters: close stdin so the peer can see end of input and exit, wait up to 5 s for the
// reader to reach end of file, kill the peer if it has not, reap it, join the reader, and only
// then close out_fd_, which the reader was using.
void Peer::stop() {
  {
    std::lock_guard lock(write_mu_);
    if (in_fd_ >= 0) {
      ::close(in_fd_);
      in_fd_ = -1;
    }
  }
  if (pid_ > 0) {
    bool ended;
    {
      std::unique_lock lock(mu_);
      ended = cv_.wait_for(lock, std::chrono::seconds(5), [&] { return eof_; });
    }
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
}

Result<TlsFiles> make_tls_files(const std::filesystem::path& dir) {
  TlsFiles f{dir / "ca.pem",        dir / "server.key",     dir / "server.pem",    dir / "untrusted.key",
             dir / "untrusted.pem", dir / "wrong_host.key", dir / "wrong_host.pem"};
  auto ca_key = dir / "ca.key";
  auto csr = dir / "server.csr";
  auto ext = dir / "server.ext";
  auto wrong_csr = dir / "wrong_host.csr";
  auto wrong_ext = dir / "wrong_host.ext";
  const std::string leaf =
      "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  std::ofstream(ext) << leaf << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  std::ofstream(wrong_ext) << leaf << "subjectAltName=DNS:elsewhere.invalid\n";
  // The CA step must run first, since the two signing steps use its key and certificate;
  // -CAcreateserial writes a serial file beside the CA certificate.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key.string(), "-out",
       f.ca_cert.string(), "-days", "2", "-subj", "/CN=Halvanth Test CA", "-addext",
       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f.server_key.string(), "-out",
       csr.string(), "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", csr.string(), "-CA", f.ca_cert.string(), "-CAkey", ca_key.string(),
       "-CAcreateserial", "-out", f.server_cert.string(), "-days", "2", "-extfile", ext.string()},
      {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f.wrong_host_key.string(), "-out",
       wrong_csr.string(), "-subj", "/CN=elsewhere.invalid"},
      {"openssl", "x509", "-req", "-in", wrong_csr.string(), "-CA", f.ca_cert.string(), "-CAkey",
       ca_key.string(), "-CAcreateserial", "-out", f.wrong_host_cert.string(), "-days", "2", "-extfile",
       wrong_ext.string()},
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f.untrusted_key.string(),
       "-out", f.untrusted_cert.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
       "subjectAltName=IP:127.0.0.1,DNS:localhost"},
  };
  for (const auto& step : steps) {
    if (!run_quiet(step)) return fail("openssl failed: " + step[1] + " " + step[2]);
  }
  return f;
}

TempDir::TempDir() {
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor removes
  // nothing.
  std::string tmpl = (std::filesystem::temp_directory_path() / "hx-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// SHA-256 yields 32 bytes, each written as two lowercase hex digits, high half first, so a byte
// 0xAB gives "ab" and the full digest is 64 characters.
std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

}  // namespace hx::test
