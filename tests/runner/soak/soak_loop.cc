/*
 * Runs a timed soak of the runner against a scripted service that sends tasks and drops the
 * connection at random, then judges the run. run_soak seeds a project folder, points HOME at a
 * temporary folder, connects the runner through a four-thread asio pool and cycles the approval
 * mode while the service drives traffic. At set intervals it asks the service to quiesce and
 * samples this process's descriptors, threads, children and RSS. Afterwards it looks for tasks
 * seen twice in the audit log and the side-effect logs, and for growth against the first quiet
 * sample. SoakReport::ok and table turn the service's summary and these findings into a verdict.
 */
#include "runner/soak/soak_loop.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>

#include "peer/peer.h"
#include "runner/page_commands.h"
#include "runner/connection.h"
#include "runner/own_status.h"
#include "runner/state.h"

namespace hx::runner::soak {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long count_entries(const char* dir) {
  long n = 0;
  // Names starting with a dot are skipped, which leaves out "." and ".."; a directory that cannot
  // be opened counts 0.
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(d);
  }
  return n;
}

// Child processes of this process (zombies too), leaving out `except`.
long count_children(pid_t except) {
  long n = 0;
  const pid_t self = ::getpid();
  DIR* d = ::opendir("/proc");
  // -1 when /proc cannot be opened. The wait loop in quiet_sample stops on it, since -1 is not
  // above 0.
  if (!d) return -1;
  while (const dirent* e = ::readdir(d)) {
    // Names that are not numbers parse to 0 and are skipped; `except` keeps the service's process
    // out of the count.
    const pid_t pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    if (pid <= 0 || pid == except) continue;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid ...: the command name may hold spaces, so read after its ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // e.g. "42 (my cmd) S 17 ..." leaves " S 17 ...", which gives state S and ppid 17.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    n += ppid == self ? 1 : 0;
  }
  ::closedir(d);
  return n;
}

Sample take_sample(std::string label, Clock::time_point start, pid_t service) {
  Sample s;
  s.label = std::move(label);
  s.minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
  // The directory stream's own descriptor is one of the listed entries.
  s.fds = count_entries("/proc/self/fd") - 1;
  s.threads = test::own_status("Threads");
  s.children = count_children(service);
  s.rss_kib = test::own_status("VmRSS");
  return s;
}

template <class T>
T run_on(asio::thread_pool& pool, asio::awaitable<T> work, std::chrono::seconds limit = 60s) {
  auto future = asio::co_spawn(pool, std::move(work), asio::use_future);
  // On a timeout this throws and run_soak turns that into report.error; nothing cancels the
  // coroutine, which may still be running.
  if (future.wait_for(limit) != std::future_status::ready)
    throw std::runtime_error("runner call did not finish");
  return future.get();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // Parent folders are created first, and the binary mode writes the bytes exactly as given.
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& p) {
  // A file that cannot be opened reads as empty, so a missing log adds no records.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Events that a task writes at most once; any of them twice under one id means the task ran twice.
bool once_per_task(const std::string& event) {
  // set_mode, set_root and socket.* records repeat normally across a run, so they are kept out of
  // the duplicate count.
  return event != "set_mode" && event != "set_root" && event.rfind("socket.", 0) != 0;
}

void count_twice(const std::map<std::string, int>& seen, SoakReport& report) {
  for (const auto& [key, n] : seen) {
    if (n < 2) continue;
    // A key seen two or more times counts once, whatever its count; only the first 20 keys are
    // kept as examples.
    ++report.run_twice;
    if (report.run_twice_ids.size() < 20) report.run_twice_ids.push_back(key);
  }
}

// HOME points at a folder of the run's own while it lasts (the audit log lands there).
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& dir) {
    // An unset HOME is remembered as absent, so the destructor unsets it rather than setting it to
    // an empty string.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~ScopedHome() {
    if (saved_)
      ::setenv("HOME", saved_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace

bool SoakReport::ok() const {
  if (!error.empty()) return false;
  // A missing "lost" entry reads as -1 and fails the verdict, so a run without the service's
  // summary cannot pass.
  const long lost = books.value("lost", -1L);
  const long unknown = books.value("unknownResults", 0L);
  return lost == 0 && unknown == 0 && run_twice == 0 && outstanding_at_end == 0 && growth.empty() &&
         books.value("onceUnansweredWithoutDrop", 0L) == 0;
}

std::string SoakReport::table() const {
  std::string t;
  if (!error.empty()) return "soak: " + error + "\n";
  const auto n = [&](const char* key) { return books.value(key, 0L); };
  t += fmt::format("tasks sent                                   {}\n", n("sent"));
  t += fmt::format("  by kind                                    {}\n",
                   books.value("sentByKind", json::object()).dump());
  t += fmt::format("outbox-backed tasks sent                     {}\n", n("outboxSent"));
  t += fmt::format("outbox-backed results received               {}  (error results among them {})\n",
                   n("outboxReceived"), n("errorResults"));
  t += fmt::format("results received again after a reconnection {}\n", n("resent"));
  t += fmt::format("lost (outbox-backed results never received)  {}\n", n("lost"));
  t += fmt::format("  most results awaiting an ack at once       {}  (the outbox forgets at 257)\n",
                   n("maxWaitingAck"));
  t += fmt::format("  not delivered (sent < 100 ms before a drop) {}\n", n("notDelivered"));
  t += fmt::format(
      "answers sent only once (bytes, browse, terminal): sent {}, answered {}, dropped while "
      "disconnected {}, unanswered without a drop {}\n",
      n("onceSent"), n("onceAnswered"), n("onceDroppedWhileDisconnected"), n("onceUnansweredWithoutDrop"));
  t += fmt::format(
      "approval requests received                   {}  (approved {}, denied {}; decided from a "
      "heartbeat after a drop, request not seen: {}; repeated after a drop: {})\n",
      n("approvalRequests"), n("approved"), n("denied"), n("approvalsDecidedFromHeartbeat"),
      n("decisionsRepeated"));
  t += fmt::format("terminals opened / closed                    {} / {}\n", n("terminalsOpened"),
                   n("terminalsClosed"));
  t += fmt::format("kills sent                                   {}\n", n("kills"));
  t += fmt::format("results for unknown task ids                 {}\n", n("unknownResults"));
  t += fmt::format("tasks run twice                              {}{}\n", run_twice,
                   run_twice_ids.empty() ? "" : "  e.g. " + run_twice_ids.front());
  t += fmt::format("connections / reconnections                  {} / {}\n", n("connections"),
                   n("reconnections"));
  t += fmt::format("drops by the service                         {}  {}\n", n("drops"),
                   books.value("dropsByHow", json::object()).dump());
  t += fmt::format("disconnects the service did not make         {}\n", n("unplannedDisconnects"));
  t += fmt::format("tasks still outstanding at the end           {}\n", outstanding_at_end);
  t += "runner process (quiet moments: no task in flight)\n";
  t += fmt::format("  {:<10} {:>8} {:>6} {:>8} {:>9} {:>10}\n", "sample", "minutes", "fds", "threads",
                   "children", "RSS KiB");
  for (const auto& s : samples) {
    t += fmt::format("  {:<10} {:>8.1f} {:>6} {:>8} {:>9} {:>10}\n", s.label, s.minutes, s.fds, s.threads,
                     s.children, s.rss_kib);
  }
  // slack is the tolerance that run_soak's growth checks allow, printed next to the samples it
  // applies to.
  t += fmt::format("  slack after warm-up: fds +{}, threads +{}, children +{}, RSS +{} KiB\n", slack.fds,
                   slack.threads, slack.children, slack.rss_kib);
  for (const auto& g : growth) t += "  growth: " + g + "\n";
  t += std::string("verdict                                      ") + (ok() ? "PASS" : "FAIL") + "\n";
  return t;
}

SoakReport run_soak(const SoakOptions& options, const std::function<void(const std::string&)>& log) {
  SoakReport report;
  hx::test::TempDir home_dir;
  hx::test::TempDir project_dir;
  const auto root = project_dir.path();
  // The audit log then lands in home_dir, where it is read after the run.
  ScopedHome home(home_dir.path());
  write_text(root / "seed" / "a.txt", "alpha\nneedle here\nline of text\n");
  write_text(root / "seed" / "b.txt", std::string(5000, 'b') + "\nneedle\n");
  write_text(root / "seed" / "deep" / "c.txt", "deep file\n");
  // The explicit length keeps the leading NUL byte, where the C-string constructor would stop.
  write_text(root / "seed" / "bin.dat", std::string("\x00\x01\x02\xff", 4));
  std::filesystem::create_directories(root / "w");
  std::filesystem::create_directories(root / "wb");
  // The service's side-effect logs, ran-commands.log and ran-code.log, are read from .soak at the
  // end.
  std::filesystem::create_directories(root / ".soak");

  // A seed of 0 means one is drawn from random_device. The same seed goes to the service and to
  // the local rng, and it is logged.
  const std::uint32_t seed = options.seed ? options.seed : static_cast<std::uint32_t>(std::random_device{}());
  log(fmt::format("soak: seed {}, project {}, {} s", seed, root.string(), options.duration.count()));
  hx::test::Peer service("soak_service.js", json{{"root", root.string()},
                                                 {"seed", seed},
                                                 {"concurrency", options.concurrency},
                                                 {"dropMinMs", options.drop_min_ms},
                                                 {"dropMaxMs", options.drop_max_ms},
                                                 {"long", options.long_commands}});
  if (!service.ok()) {
    report.error = "the soak service did not start: " + service.error();
    return report;
  }

  RunnerSettings settings;
  // The runner reconnects after 200 ms, backing off to at most 2 s, so it comes back quickly after
  // each drop.
  settings.reconnect_delay = 200ms;
  settings.reconnect_delay_max = 2000ms;
  settings.heartbeat_interval = 1000ms;
  settings.approval_timeout = 30s;
  auto state = std::make_shared<RunnerState>(settings);
  asio::thread_pool pool(4);
  // Page events are discarded; the runner is driven only through the service.
  const PageEmitter no_page = [](const std::string&, const json&) {};
  const auto start = Clock::now();
  std::mt19937 rng(seed);

  try {
    if (auto set = run_on(pool, runner_set_root(state, root.string())); !set) {
      report.error = "runner_set_root: " + set.error();
      return report;
    }
    ConnectArgs args{service.url(), "tok", "soak", std::string("Soak box")};
    if (auto id = run_on(pool, runner_connect(state, args, no_page)); !id) {
      report.error = id.error();
      return report;
    }
    report.samples.push_back(take_sample("start", start, service.pid()));

    const auto quiet_sample = [&](const std::string& label) {
      const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.quiesce_limit);
      // Asks the service to hold back new tasks and wait up to quiesce_limit for outstanding ones.
      // A missing answer records -1, and the extra 30 s covers the service's own reply.
      auto done = service.command(json{{"cmd", "quiesce"}, {"timeout_ms", limit.count()}}, limit + 30s);
      // Each call overwrites this value, so the report keeps the one from the last sample, "end".
      report.outstanding_at_end = done ? done->value("outstanding", -1L) : -1;
      // Children of finished tasks are reaped a moment after their results went out.
      const auto until = Clock::now() + 10s;
      while (count_children(service.pid()) > 0 && Clock::now() < until) std::this_thread::sleep_for(50ms);
      report.samples.push_back(take_sample(label, start, service.pid()));
      log(fmt::format("soak: {} at {:.1f} min: fds {} threads {} children {} RSS {} KiB, outstanding {}",
                      label, report.samples.back().minutes, report.samples.back().fds,
                      report.samples.back().threads, report.samples.back().children,
                      report.samples.back().rss_kib, report.outstanding_at_end));
    };

    const char* modes[] = {"approve", "auto", "free"};
    // Quiet moments for the samples do not count: the run gets its full time of chaos.
    auto end = start + options.duration;
    auto next_sample = start + options.warm_up;
    bool warmed = false;
    // "run" starts the service's traffic; it is sent again after each quiet sample.
    service.command(json{{"cmd", "run"}});
    for (std::size_t step = 0; Clock::now() < end; ++step) {
      // The page changes the approval mode now and then, through each of the three in turn.
      const auto mode = modes[step % 3];
      (void)run_on(pool, runner_set_mode(state, mode));
      // A pause of 1000 to 4999 ms, e.g. rng() % 4000 = 2500 gives 3.5 s, cut short by the next
      // sample time or the end.
      const auto pause = std::chrono::milliseconds(1000 + rng() % 4000);
      const auto wake = std::min({Clock::now() + pause, next_sample, end});
      std::this_thread::sleep_until(wake);
      // A sample is taken only when one is due and the run has not yet ended; the final one,
      // "end", follows the loop.
      if (Clock::now() >= next_sample && Clock::now() < end) {
        const auto quiet_from = Clock::now();
        // The first quiet sample is labelled "warm-up"; later ones carry the minutes since start.
        quiet_sample(warmed ? fmt::format("{:.0f} min",
                                          std::chrono::duration<double>(Clock::now() - start).count() / 60)
                            : "warm-up");
        warmed = true;
        // e.g. a quiet sample that takes 40 s moves the end 40 s later.
        end += Clock::now() - quiet_from;
        next_sample = Clock::now() + options.sample_every;
        service.command(json{{"cmd", "run"}});
      }
    }
    quiet_sample("end");
    if (auto s = service.command(json{{"cmd", "summary"}}); s) report.books = (*s)["summary"];
    // The disconnect's result is not checked; the run's findings are already gathered.
    run_on(pool, runner_disconnect(state, no_page));
  } catch (const std::exception& e) {
    report.error = e.what();
    return report;
  }

  // Tasks run twice: an audit record that a task writes once, or a side effect, seen twice.
  std::map<std::string, int> seen;
  std::istringstream audit(read_text(home_dir.path() / ".halvanth" / "agent-audit.log"));
  for (std::string line; std::getline(audit, line);) {
    // Lines that do not parse are skipped instead of aborting the count.
    const json record = json::parse(line, nullptr, false);
    if (record.is_discarded()) continue;
    const std::string event = record.value("event", "");
    // The key pairs the event with its task id, so the same event under two ids never collides.
    if (once_per_task(event)) ++seen[event + " " + record.value("task_id", "")];
  }
  for (const char* log_name : {"ran-commands.log", "ran-code.log"}) {
    std::istringstream lines(read_text(root / ".soak" / log_name));
    // Each line is a task id. The key is prefixed with the log name, so an id found once in each
    // log is not counted as twice.
    for (std::string id; std::getline(lines, id);) ++seen[std::string(log_name) + " " + id];
  }
  count_twice(seen, report);

  // Growth after warm-up, from the first sample after it to every later one.
  if (report.samples.size() >= 2) {
    // samples[0] is "start"; samples[1] is the first quiet sample, the warm-up one when the run
    // lasted past warm_up.
    const Sample& base = report.samples[1];
    for (std::size_t i = 2; i < report.samples.size(); ++i) {
      const Sample& s = report.samples[i];
      const auto check = [&](const char* what, long from, long to, long slack) {
        // e.g. base fds 40 with slack 5: 46 at a later sample is growth, 45 is not.
        if (to > from + slack)
          report.growth.push_back(
              fmt::format("{} {} -> {} at {} (slack {})", what, from, to, s.label, slack));
      };
      check("fds", base.fds, s.fds, report.slack.fds);
      check("threads", base.threads, s.threads, report.slack.threads);
      check("rss KiB", base.rss_kib, s.rss_kib, report.slack.rss_kib);
    }
    // At a quiet moment no task runs, so no child may remain at any sample.
    for (const auto& s : report.samples) {
      // Every sample is checked against the slack, "start" included, not only those after warm-up.
      if (s.children > report.slack.children) {
        report.growth.push_back(fmt::format("children {} at {}", s.children, s.label));
      }
    }
  }
  return report;
}

}  // namespace hx::runner::soak
