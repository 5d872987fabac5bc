#include "runner/child.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "platform/async_child.h"
#include "platform/fd.h"
#include "platform/private_files.h"
#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/event_names.h"
#include "runner/handlers.h"
#include "runner/progress.h"
#include "runner/request.h"
#include "runner/results.h"
#include "runner/utf8_text.h"

namespace hx::runner {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Descriptor = asio::posix::stream_descriptor;

// The children of running tasks by process id, so a kill goes through the handle (which never
// signals a process that has been reaped) instead of a bare number.
class LiveChildren {
 public:
  static LiveChildren& instance() {
    static LiveChildren* live = new LiveChildren();  // never destroyed: tasks may outlive main
    return *live;
  }
  void add(const std::shared_ptr<platform::Child>& child) {
    std::lock_guard guard(mu_);
    children_[static_cast<std::uint32_t>(child->pid())] = child;
  }
  std::shared_ptr<platform::Child> find(std::uint32_t pid) {
    std::lock_guard guard(mu_);
    auto it = children_.find(pid);
    if (it == children_.end()) return nullptr;
    auto child = it->second.lock();
    if (!child) children_.erase(it);
    return child;
  }
  void remove(const std::shared_ptr<platform::Child>& child) {
    std::lock_guard guard(mu_);
    auto it = children_.find(static_cast<std::uint32_t>(child->pid()));
    if (it != children_.end() && it->second.lock() == child) children_.erase(it);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::uint32_t, std::weak_ptr<platform::Child>> children_;
};

// One output pipe, read chunk by chunk by its own coroutine.
struct PipeReader {
  PipeReader(asio::any_io_executor ex, platform::Fd fd) : pipe(ex), link_wait(ex), emitted(ex) {
    if (fd.valid())
      pipe.assign(fd.release());
    else
      done = true;
  }
  Descriptor pipe;
  asio::steady_timer link_wait;  // paces the reads while the service link is down
  asio::steady_timer emitted;    // cancelled when the emit in flight completes
  bool emitting = false;         // one read's chunks are on their way to the client
  std::string collected;
  bool stop = false;  // the drain bound passed: take only what is already waiting
  bool done = false;
};

// Everything the coroutines of one run_child share; they all run on one strand.
struct Supervision {
  explicit Supervision(asio::any_io_executor ex) : wake(ex), heartbeat_timer(ex) {}
  asio::steady_timer wake;  // cancelled whenever a reader or the heartbeat finishes
  asio::steady_timer heartbeat_timer;
  std::optional<Clock::time_point> deadline;  // none: the task runs without one
  bool heartbeat_stop = false;
  bool heartbeat_done = false;
};

// The output events of what one read took, in chunks of at most OUTPUT_CHUNK_BYTES.
std::vector<std::string> output_frames(const std::string& task_id, const char* stream,
                                       std::string_view bytes) {
  std::vector<std::string> frames;
  frames.reserve((bytes.size() + OUTPUT_CHUNK_BYTES - 1) / OUTPUT_CHUNK_BYTES);
  for (std::size_t at = 0; at < bytes.size(); at += OUTPUT_CHUNK_BYTES) {
    frames.push_back(progress_frame(task_id, stream, bytes.substr(at, OUTPUT_CHUNK_BYTES)));
  }
  return frames;
}

// How often a reader looks whether the service link is back.
constexpr std::chrono::milliseconds kLinkPoll{100};

// While the link is down every emit fails at once, so nothing would pace the reads and a fast
// writer would fill memory at pipe speed: the reader waits for the link instead (up to the
// task's deadline, or until run_child stops it), and the writer waits on its full pipe.
asio::awaitable<void> await_link(PipeReader& reader, const Supervision& sup, const hx::sio::Client& client) {
  while (!client.connected() && !reader.stop && (!sup.deadline || Clock::now() < *sup.deadline)) {
    reader.link_wait.expires_after(kLinkPoll);
    boost::system::error_code ec;
    co_await reader.link_wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Emits one read's chunks; a failure is ignored: the result carries the whole output anyway.
asio::awaitable<void> emit_output(std::shared_ptr<PipeReader> reader, hx::sio::Client client,
                                  std::vector<std::string> frames) {
  (void)co_await client.emit_frames(std::move(frames));
  reader->emitting = false;
  reader->emitted.cancel();
}

// Waits until no emit of this reader is in flight.
asio::awaitable<void> output_sent(PipeReader& reader) {
  while (reader.emitting) {
    reader.emitted.expires_at(Clock::time_point::max());
    boost::system::error_code ec;
    co_await reader.emitted.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// The chunks of one read are emitted while the next read waits on the pipe; at most one emit
// is in flight, so the pipe still paces a writer faster than the link, and the last chunks
// are written before the reader reports done (the result goes after them).
asio::awaitable<void> read_pipe(std::shared_ptr<PipeReader> reader, std::shared_ptr<Supervision> sup,
                                hx::sio::Client client, std::string task_id, const char* stream) {
  std::string chunk(OUTPUT_READ_BYTES, '\0');
  std::size_t drained = 0;
  while (!reader->done) {
    boost::system::error_code ec;
    std::size_t n = 0;
    if (!reader->stop) {
      n = co_await reader->pipe.async_read_some(asio::buffer(chunk),
                                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted && reader->stop) continue;
    } else {
      // Past the bound: only what is already in the pipe, and not for ever.
      if (drained >= PIPE_DRAIN_LIMIT) break;
      reader->pipe.non_blocking(true, ec);
      if (!ec) n = reader->pipe.read_some(asio::buffer(chunk), ec);
      drained += n;
    }
    if (ec || n == 0) break;
    reader->collected.append(chunk.data(), n);
    auto frames = output_frames(task_id, stream, std::string_view(chunk.data(), n));
    co_await output_sent(*reader);
    reader->emitting = true;
    asio::co_spawn(co_await asio::this_coro::executor, emit_output(reader, client, std::move(frames)),
                   asio::detached);
    if (!reader->stop) co_await await_link(*reader, *sup, client);
  }
  co_await output_sent(*reader);
  reader->done = true;
  boost::system::error_code ignored;
  reader->pipe.close(ignored);
  sup->wake.cancel();
}

asio::awaitable<void> heartbeat(std::shared_ptr<Supervision> sup, hx::sio::Client client, std::string task_id,
                                std::chrono::milliseconds interval) {
  while (!sup->heartbeat_stop) {
    sup->heartbeat_timer.expires_after(interval);
    boost::system::error_code ec;
    co_await sup->heartbeat_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (sup->heartbeat_stop) break;
    json beat{{"kind", "heartbeat"}, {"task_id", task_id}};
    co_await emit_quietly(client, PROGRESS_EVENT, std::move(beat));
  }
  sup->heartbeat_done = true;
  sup->wake.cancel();
}

// Sleeps on the wake timer until `until` or until a reader or the heartbeat signals.
asio::awaitable<void> nap(Supervision& sup, Clock::time_point until) {
  sup.wake.expires_at(until);
  boost::system::error_code ec;
  co_await sup.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A short step for loops that wait on flags set by coroutines of the same strand.
constexpr std::chrono::milliseconds kSettleStep{50};

asio::awaitable<void> record_running(std::shared_ptr<RunnerState> state, std::string task_id,
                                     const std::shared_ptr<platform::Child>& child) {
  LiveChildren::instance().add(child);
  auto tasks = co_await state->running_tasks.lock();
  (*tasks)[task_id] = static_cast<std::uint32_t>(child->pid());
}

asio::awaitable<void> forget_running(std::shared_ptr<RunnerState> state, std::string task_id,
                                     const std::shared_ptr<platform::Child>& child) {
  LiveChildren::instance().remove(child);
  auto tasks = co_await state->running_tasks.lock();
  tasks->erase(task_id);
}

}  // namespace

std::uint32_t read_timeout_secs(const json& request) {
  if (!request.is_object()) return TIMEOUT_DEFAULT_SECS;
  auto it = request.find("timeout_seconds");
  if (it == request.end()) return TIMEOUT_DEFAULT_SECS;
  std::uint64_t secs;
  if (it->is_number_unsigned()) {
    secs = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < 0) return TIMEOUT_DEFAULT_SECS;
    secs = static_cast<std::uint64_t>(v);
  } else {
    return TIMEOUT_DEFAULT_SECS;
  }
  if (secs == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(secs, TIMEOUT_MAX_SECS));
}

std::string exit_detail(const std::optional<std::int32_t>& exit_code) {
  return exit_code ? fmt::format("exit=Some({})", *exit_code) : std::string("exit=None");
}

asio::awaitable<ChildOutcome> run_child(std::shared_ptr<platform::Child> child, hx::sio::Client client,
                                        std::string task_id, std::uint32_t timeout_secs,
                                        std::chrono::milliseconds heartbeat_interval) {
  auto ex = co_await asio::this_coro::executor;
  auto sup = std::make_shared<Supervision>(ex);
  std::optional<Clock::duration> limit;
  if (timeout_secs < TIMEOUT_MAX_SECS) limit = std::chrono::seconds(timeout_secs);
  if (limit) sup->deadline = Clock::now() + *limit;
  auto out = std::make_shared<PipeReader>(ex, child->take_stdout());
  auto err = std::make_shared<PipeReader>(ex, child->take_stderr());
  if (!out->done) asio::co_spawn(ex, read_pipe(out, sup, client, task_id, "stdout"), asio::detached);
  if (!err->done) asio::co_spawn(ex, read_pipe(err, sup, client, task_id, "stderr"), asio::detached);
  asio::co_spawn(ex, heartbeat(sup, client, task_id, heartbeat_interval), asio::detached);

  ChildOutcome outcome;
  auto ended = co_await platform::async_wait_exited(*child, limit);
  if (ended && !*ended) {
    // The deadline: the whole group goes, so nothing the command started runs on unseen.
    (void)child->kill();
    (void)co_await platform::async_wait_exited(*child);
    (void)child->try_wait();
    outcome.timed_out = true;
  } else if (ended) {
    auto status = child->try_wait();
    if (status && status->has_value() && (*status)->code) outcome.exit_code = *(*status)->code;
  }

  sup->heartbeat_stop = true;
  sup->heartbeat_timer.cancel();

  // A process the command left in the background may hold the pipes open: read on for a
  // bounded time, then take what is already waiting and stop.
  const auto bound = Clock::now() + PIPE_DRAIN_BOUND;
  while (!(out->done && err->done) && Clock::now() < bound) co_await nap(*sup, bound);
  for (auto* reader : {out.get(), err.get()}) {
    if (reader->done) continue;
    reader->stop = true;
    boost::system::error_code ignored;
    reader->pipe.cancel(ignored);
    reader->link_wait.cancel();
  }
  while (!(out->done && err->done && sup->heartbeat_done)) {
    co_await nap(*sup, Clock::now() + kSettleStep);
  }
  outcome.stdout_text = utf8_lossy_moved(std::move(out->collected));
  outcome.stderr_text = utf8_lossy_moved(std::move(err->collected));
  co_return outcome;
}

hx::Result<std::shared_ptr<platform::Child>> start_task_child(std::string program,
                                                              std::vector<std::string> args,
                                                              std::optional<std::filesystem::path> cwd) {
  platform::SpawnOptions options;
  options.program = std::move(program);
  options.args = std::move(args);
  options.cwd = std::move(cwd);
  options.stdin_mode = platform::Stdio::null;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  auto child = platform::Child::spawn(options);
  if (!child) return hx::fail(child.error());
  return std::make_shared<platform::Child>(std::move(*child));
}

asio::awaitable<ChildOutcome> supervise_task(std::shared_ptr<RunnerState> state, Link link,
                                             std::string task_id, std::shared_ptr<platform::Child> child,
                                             std::uint32_t timeout_secs, std::string start_event,
                                             std::string start_detail) {
  co_await record_running(state, task_id, child);
  audit(start_event, task_id, start_detail);
  ChildOutcome outcome =
      co_await run_child(child, link.client, task_id, timeout_secs, state->settings.heartbeat_interval);
  co_await forget_running(state, task_id, child);
  co_return outcome;
}

asio::awaitable<void> run_task_on_strand(std::shared_ptr<RunnerState> state, Link link,
                                         asio::awaitable<nlohmann::json> body) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto result = co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
  co_await send_result(std::move(state), std::move(link), std::move(result));
}

asio::awaitable<void> kill_task(std::shared_ptr<RunnerState> state, std::string task_id) {
  std::optional<std::uint32_t> pid;
  {
    auto tasks = co_await state->running_tasks.lock();
    if (auto it = tasks->find(task_id); it != tasks->end()) {
      pid = it->second;
      tasks->erase(it);
    }
  }
  if (!pid) co_return;
  audit("kill", task_id, std::to_string(*pid));
  // SIGKILL to the task's process group: the shell and everything it started.
  if (auto child = LiveChildren::instance().find(*pid)) (void)child->kill();
}

asio::awaitable<void> handle_kill_event(std::shared_ptr<RunnerState> state, Link, nlohmann::json request) {
  if (auto task_id = opt_text(request, "task_id")) co_await kill_task(state, *task_id);
}

hx::Result<std::filesystem::path> make_workspace() {
  // Only the user may look in: the folder holds the task's scripts, inputs and outputs.
  return platform::make_private_temp_dir("halvanth-task-");
}

void remove_workspace(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace hx::runner
