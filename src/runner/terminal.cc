#include "runner/terminal.h"

#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "platform/async_child.h"
#include "platform/base64.h"
#include "platform/environment.h"
#include "platform/fd.h"
#include "runner/audit.h"
#include "runner/event_names.h"
#include "runner/handlers.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"
#include "runner/utf8_text.h"

namespace hx::runner {

using nlohmann::json;
using Strand = asio::strand<asio::any_io_executor>;

// Chunks from the blocking reader thread to the pump. Unbounded: the reader never waits.
struct TerminalChannel {
  explicit TerminalChannel(Strand s) : strand(std::move(s)), wake(strand) {}
  Strand strand;
  asio::steady_timer wake;  // only touched on the strand
  std::mutex mu;
  std::deque<std::string> chunks;
  bool ended = false;      // the reader is done
  bool pump_gone = false;  // the pump was stopped: the reader stops at its next chunk
};

namespace {
// From the reader thread: wakes the pump on its strand.
void notify(const std::shared_ptr<TerminalChannel>& channel) {
  asio::post(channel->strand, [channel] { channel->wake.cancel(); });
}
}  // namespace

struct TerminalPump {
  std::shared_ptr<TerminalChannel> channel;
  bool aborted = false;  // only touched on the strand
};

// The terminal's input: written in order by a coroutine on the terminal's strand, so a full
// terminal makes only this queue wait.
struct TerminalInput {
  TerminalInput(Strand s, platform::Fd fd) : strand(std::move(s)), pipe(strand, fd.release()) {}
  Strand strand;
  asio::posix::stream_descriptor pipe;
  std::deque<std::string> queue;
  bool writing = false;
};

namespace {

asio::awaitable<void> drain_input(std::shared_ptr<TerminalInput> input) {
  while (!input->queue.empty()) {
    boost::system::error_code ec;
    co_await asio::async_write(input->pipe, asio::buffer(input->queue.front()),
                               asio::redirect_error(asio::use_awaitable, ec));
    input->queue.pop_front();  // a failed write is dropped: the service's input is best effort, never retried
  }
  input->writing = false;
}

void enqueue_input(const std::shared_ptr<TerminalInput>& input, std::string bytes) {
  asio::post(input->strand, [input, bytes = std::move(bytes)]() mutable {
    input->queue.push_back(std::move(bytes));
    if (input->writing) return;
    input->writing = true;
    asio::co_spawn(input->strand, drain_input(input), asio::detached);
  });
}

void read_output(platform::PtyReader reader, std::shared_ptr<TerminalChannel> channel) {
  std::string chunk(TERMINAL_READ_BYTES, '\0');
  while (true) {
    auto n = reader.read(chunk.data(), chunk.size());
    if (!n || *n == 0) break;
    {
      std::lock_guard guard(channel->mu);
      if (channel->pump_gone) break;
      channel->chunks.emplace_back(chunk.data(), *n);
    }
    notify(channel);
  }
  {
    std::lock_guard guard(channel->mu);
    channel->ended = true;
  }
  notify(channel);
}

platform::PtySize requested_size(const json& request) {
  return {terminal_dimension(request, "rows", TERMINAL_DEFAULT_ROWS),
          terminal_dimension(request, "cols", TERMINAL_DEFAULT_COLS)};
}

json term_output(const std::string& term_id, std::string_view bytes) {
  return json{{"data", hx::base64_encode(bytes)}, {"term_id", term_id}};
}

asio::awaitable<void> pump_output(std::shared_ptr<TerminalPump> pump, std::shared_ptr<platform::Pty> pty,
                                  std::shared_ptr<ReplayBuffer> replay, hx::sio::Client client,
                                  std::string term_id) {
  auto& channel = *pump->channel;
  while (!pump->aborted) {
    std::optional<std::string> chunk;
    bool ended = false;
    bool closed = false;
    {
      std::lock_guard guard(channel.mu);
      if (!channel.chunks.empty()) {
        chunk = std::move(channel.chunks.front());
        channel.chunks.pop_front();
      } else {
        ended = channel.ended;
        // Closed meanwhile: the strand may not have run the abort yet.
        closed = channel.pump_gone;
      }
    }
    if (closed) co_return;
    if (ended) break;
    if (!chunk) {
      channel.wake.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await channel.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    replay->append(*chunk);
    co_await emit_quietly(client, TERM_OUTPUT_EVENT, term_output(term_id, *chunk));
  }
  if (pump->aborted) co_return;
  json exit{{"term_id", term_id}};
  co_await emit_quietly(client, TERM_EXIT_EVENT, std::move(exit));
  // The shell has ended or soon will: collect it so it does not stay a zombie.
  if (auto ended = co_await platform::async_wait_exited(pty->child()); ended) {
    (void)pty->child().try_wait();
  }
}

// Lookup result of a handler that needs the session while `terminals` is held.
using Terminals = std::unordered_map<std::string, std::shared_ptr<TerminalSession>>;

asio::awaitable<void> open_failed(const hx::sio::Client& client, const std::string& term_id,
                                  const std::string& why) {
  audit("term.open.error", term_id, why);
  auto message = term_output(term_id, fmt::format("\r\nCould not open terminal: {}\r\n", why));
  co_await emit_quietly(client, TERM_OUTPUT_EVENT, std::move(message));
  json exit{{"term_id", term_id}};
  co_await emit_quietly(client, TERM_EXIT_EVENT, std::move(exit));
}

}  // namespace

void ReplayBuffer::append(std::string_view chunk, std::size_t limit) {
  std::lock_guard guard(mu);
  bytes.append(chunk);
  if (bytes.size() > limit) bytes.erase(0, bytes.size() - limit);
}

std::string ReplayBuffer::copy() {
  std::lock_guard guard(mu);
  return bytes;
}

void close_session(TerminalSession& session) {
  // The pump learns it was stopped before the shell ends, so the end of the output that the
  // kill causes is never reported as the shell's exit.
  if (auto pump = session.pump) {
    auto channel = pump->channel;
    {
      std::lock_guard guard(channel->mu);
      channel->pump_gone = true;
    }
    asio::post(channel->strand, [pump, channel] {
      pump->aborted = true;
      channel->wake.cancel();
    });
  }
  if (session.pty) (void)session.pty->kill();
}

std::filesystem::path terminal_shell() {
  if (const auto shell = hx::platform::utf8_env("SHELL"); shell && !shell->empty()) return *shell;
  std::error_code ec;
  for (const char* candidate : {"/bin/zsh", "/bin/bash"}) {
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return "/bin/sh";
}

std::uint16_t terminal_dimension(const json& request, const char* key, std::uint16_t fallback) {
  auto value = opt_uint(request, key);
  if (!value) return fallback;
  const auto low = static_cast<std::uint16_t>(*value & 0xFFFFu);
  return *value == 0 ? 1 : low;
}

asio::awaitable<void> handle_term_open(std::shared_ptr<RunnerState> state, Link link, json request) {
  const std::string term_id = text(request, "term_id");
  if (term_id.empty()) co_return;
  const platform::PtySize size = requested_size(request);
  const auto root = co_await project_root(state);

  auto pty = platform::Pty::spawn({terminal_shell(), root, {"TERM", TERMINAL_TERM}}, size);
  if (!pty) co_return co_await open_failed(link.client, term_id, pty.error());
  auto reader = pty->clone_reader();
  auto writer = reader ? pty->take_writer() : hx::Result<platform::Fd>(hx::fail(""));
  if (!reader || !writer) {
    (void)pty->kill();
    co_return co_await open_failed(link.client, term_id, !reader ? reader.error() : writer.error());
  }

  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto session = std::make_shared<TerminalSession>();
  session->pty = std::make_shared<platform::Pty>(std::move(*pty));
  session->writer = std::make_shared<TerminalInput>(strand, std::move(*writer));
  session->pump = std::make_shared<TerminalPump>();
  session->pump->channel = std::make_shared<TerminalChannel>(strand);
  session->replay = std::make_shared<ReplayBuffer>();
  std::string thread_error;
  try {
    std::thread(read_output, std::move(*reader), session->pump->channel).detach();
  } catch (const std::system_error& e) {
    thread_error = e.what();
  }
  if (!thread_error.empty()) {
    (void)session->pty->kill();
    co_return co_await open_failed(link.client, term_id, thread_error);
  }
  asio::co_spawn(strand, pump_output(session->pump, session->pty, session->replay, link.client, term_id),
                 asio::detached);

  std::shared_ptr<TerminalSession> replaced;
  {
    auto terminals = co_await state->terminals.lock();
    auto& slot = (*terminals)[term_id];
    replaced = std::exchange(slot, session);
    // A reused id ends the terminal it replaces, so no stray exit follows for the new one.
    if (replaced) close_session(*replaced);
  }
  if (replaced) audit("term.close", term_id, "");
  audit("term.open", term_id, "");
}

asio::awaitable<void> handle_term_input(std::shared_ptr<RunnerState> state, Link, json request) {
  const std::string term_id = text(request, "term_id");
  if (term_id.empty()) co_return;
  auto bytes = hx::base64_decode(text(request, "data"));
  if (!bytes) co_return;
  auto terminals = co_await state->terminals.lock();
  auto it = terminals->find(term_id);
  if (it == terminals->end() || bytes->empty()) co_return;
  enqueue_input(it->second->writer, std::move(*bytes));
}

asio::awaitable<void> handle_term_resize(std::shared_ptr<RunnerState> state, Link, json request) {
  const std::string term_id = text(request, "term_id");
  if (term_id.empty()) co_return;
  const platform::PtySize size = requested_size(request);
  auto terminals = co_await state->terminals.lock();
  if (auto it = terminals->find(term_id); it != terminals->end()) {
    (void)it->second->pty->resize(size);
  }
}

asio::awaitable<void> handle_term_close(std::shared_ptr<RunnerState> state, Link, json request) {
  const std::string term_id = text(request, "term_id");
  if (term_id.empty()) co_return;
  auto terminals = co_await state->terminals.lock();
  auto node = terminals->extract(term_id);
  if (node.empty()) co_return;
  close_session(*node.mapped());
  audit("term.close", term_id, "");
}

asio::awaitable<void> handle_term_attach(std::shared_ptr<RunnerState> state, Link link, json request) {
  const std::string term_id = text(request, "term_id");
  if (term_id.empty()) co_return;
  const platform::PtySize size = requested_size(request);
  std::optional<std::string> replay;
  {
    auto terminals = co_await state->terminals.lock();
    if (auto it = terminals->find(term_id); it != terminals->end()) {
      (void)it->second->pty->resize(size);
      replay = it->second->replay->copy();
    }
  }
  if (!replay) {
    json gone{{"reason", "gone"}, {"term_id", term_id}};
    co_await emit_quietly(link.client, TERM_EXIT_EVENT, std::move(gone));
    co_return;
  }
  audit("term.attach", term_id, fmt::format("{} bytes", replay->size()));
  json replayed{{"data", hx::base64_encode(*replay)}, {"term_id", term_id}};
  co_await emit_quietly(link.client, TERM_REPLAY_EVENT, std::move(replayed));
}

asio::awaitable<void> close_terminals(std::shared_ptr<RunnerState> state) {
  auto terminals = co_await state->terminals.lock();
  for (auto& [term_id, session] : *terminals) {
    close_session(*session);
    audit("term.close", term_id, "");
  }
  terminals->clear();
}

}  // namespace hx::runner
