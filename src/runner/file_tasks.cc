// Handlers of the file tasks: reading, listing, bytes in and out, writing and editing.
#include <optional>
#include <type_traits>

#include <fmt/core.h>

#include "platform/base64.h"
#include "runner/approval.h"
#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/file_locks.h"
#include "runner/fs_read.h"
#include "runner/fs_write.h"
#include "runner/handlers.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"

namespace hx::runner {
namespace {

using nlohmann::json;

// The request's path inside the project folder, or the error text to answer with.
asio::awaitable<hx::Result<ResolvedPath>> resolve_in_project(const std::shared_ptr<RunnerState>& state,
                                                             const std::string& path) {
  auto root = co_await project_root(state);
  co_return resolve_task_path(root, path);
}

// Blocking work on one file while holding that file's lock.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> with_file_lock(std::filesystem::path resolved, F work) {
  auto held = co_await lock_file(resolved);  // `resolved` is a parameter, not a temporary
  co_return co_await run_blocking(std::move(work));
}

// Takes a large string out of the request instead of copying it.
std::string take_text(json& request, const char* key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return {};
  return std::move(it->get_ref<std::string&>());
}

// g++ 12 may destroy a temporary argument of an awaited coroutine twice: every such
// argument below is built in a statement of its own and moved in.
struct FileTask {
  std::string task_id;
  std::string path;        // as the request wrote it
  const char* done_event;  // audited on success only
  bool locked;             // writes and edits hold the file's lock
  bool direct;             // bytes tasks answer outside the outbox
};

// Bytes tasks answer outside the outbox, the others through it.
asio::awaitable<void> reply(std::shared_ptr<RunnerState> state, Link link, bool direct, json result) {
  if (direct) {
    co_await send_direct_result(std::move(link), std::move(result));
  } else {
    co_await send_result(std::move(state), std::move(link), std::move(result));
  }
}

// The road of every file task: resolve the path, run `work` on the resolved path off the
// reader, then audit and answer with `answer` of its value, or answer its error.
template <class Work, class Answer>
asio::awaitable<void> run_file_task(std::shared_ptr<RunnerState> state, Link link, FileTask task, Work work,
                                    Answer answer) {
  auto resolved = co_await resolve_in_project(state, task.path);
  if (!resolved) {
    json failure = error_result(task.task_id, resolved.error());
    co_await reply(state, link, task.direct, std::move(failure));
    co_return;
  }
  auto job = [full = resolved->full, work = std::move(work)]() mutable { return work(full); };
  // Plain statements: g++ 12 mishandles the value of a co_await inside a conditional operator.
  std::optional<std::invoke_result_t<decltype(job)&>> done;
  if (task.locked) {
    std::filesystem::path key = resolved->full;
    done = co_await with_file_lock(std::move(key), std::move(job));
  } else {
    done = co_await run_blocking(std::move(job));
  }
  auto& outcome = *done;
  if (!outcome) {
    json failure = error_result(task.task_id, outcome.error());
    co_await reply(state, link, task.direct, std::move(failure));
    co_return;
  }
  audit(task.done_event, task.task_id, task.path);
  json success = answer(std::move(*outcome));
  co_await reply(state, link, task.direct, std::move(success));
}

// The answer of the text tasks: their output as stdout.
auto text_answer(const std::string& task_id) {
  return [task_id](std::string out) { return task_result(task_id, std::move(out), "", 0); };
}

constexpr GatedTask WRITE_FILE{GateKind::file, "write_file", "The write was not approved."};
constexpr GatedTask EDIT_FILE{GateKind::file, "edit_file", "The edit was not approved."};

// True once a refusal at the gate has been answered; false lets the task go on, its root adopted.
asio::awaitable<bool> refused_at_gate(std::shared_ptr<RunnerState> state, Link link, const json& request,
                                      GatedTask task) {
  auto refused = co_await enter_gated_task(state, link, request, task);
  if (!refused) co_return false;
  co_await send_result(std::move(state), std::move(link), std::move(*refused));
  co_return true;
}

}  // namespace

asio::awaitable<void> handle_read_file(std::shared_ptr<RunnerState> state, Link link, json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  ReadFileOptions options;
  options.raw = flag(request, "raw");
  options.offset = opt_uint(request, "offset").value_or(1);
  options.limit = opt_uint(request, "limit");
  const std::string path = text(request, "path");
  const std::string task_id = task_id_of(request);
  const FileTask task{task_id, path, "read_file.done", false, false};
  auto work = [path, options](const std::filesystem::path& full) {
    return read_text_file(full, path, options);
  };
  auto answer = text_answer(task_id);
  co_await run_file_task(state, link, task, std::move(work), std::move(answer));
}

asio::awaitable<void> handle_list_dir(std::shared_ptr<RunnerState> state, Link link, json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string path = opt_text(request, "path").value_or(".");
  const std::string task_id = task_id_of(request);
  const FileTask task{task_id, path, "list_dir.done", false, false};
  auto work = [path](const std::filesystem::path& full) { return list_folder(full, path); };
  auto answer = text_answer(task_id);
  co_await run_file_task(state, link, task, std::move(work), std::move(answer));
}

namespace {
struct Encoded {
  std::string b64;
  std::uint64_t size;
};
}  // namespace

asio::awaitable<void> handle_read_bytes(std::shared_ptr<RunnerState> state, Link link, json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string path = text(request, "path");
  const FileTask task{task_id, path, "read_bytes.done", false, true};
  auto work = [path](const std::filesystem::path& full) -> hx::Result<Encoded> {
    auto bytes = read_file_bytes(full, path);
    if (!bytes) return hx::fail(bytes.error());
    return Encoded{hx::base64_encode(*bytes), bytes->size()};
  };
  auto answer = [task_id](Encoded out) {
    return json{{"bytes_b64", std::move(out.b64)}, {"size", out.size}, {"task_id", task_id}};
  };
  co_await run_file_task(state, link, task, std::move(work), std::move(answer));
}

asio::awaitable<void> handle_write_bytes(std::shared_ptr<RunnerState> state, Link link, json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string path = text(request, "path");
  const FileTask task{task_id, path, "write_bytes.done", true, true};
  auto work = [path, b64 = take_text(request, "content_b64")](const std::filesystem::path& full) {
    return write_file_bytes(full, path, b64);
  };
  auto answer = [task_id](std::uint64_t size) {
    return json{{"ok", true}, {"size", size}, {"task_id", task_id}};
  };
  co_await run_file_task(state, link, task, std::move(work), std::move(answer));
}

asio::awaitable<void> handle_write_file(std::shared_ptr<RunnerState> state, Link link, json request) {
  if (request.is_null()) co_return;
  const std::string task_id = task_id_of(request);
  if (co_await refused_at_gate(state, link, request, WRITE_FILE)) co_return;
  const std::string path = text(request, "path");
  const FileTask task{task_id, path, "write_file.done", true, false};
  auto work = [path, content = take_text(request, "content")](const std::filesystem::path& full) {
    return write_text_file(full, path, content);
  };
  auto answer = [task_id, path](std::size_t n) {
    return task_result(task_id, fmt::format("Wrote {} bytes to {}", n, path), "", 0);
  };
  co_await run_file_task(state, link, task, std::move(work), std::move(answer));
}

asio::awaitable<void> handle_edit_file(std::shared_ptr<RunnerState> state, Link link, json request) {
  if (request.is_null()) co_return;
  const std::string task_id = task_id_of(request);
  if (co_await refused_at_gate(state, link, request, EDIT_FILE)) co_return;
  const std::string path = text(request, "path");
  const auto old_text = opt_text(request, "old_string");
  const std::string new_text = text(request, "new_string");
  const bool replace_all = flag(request, "replace_all");
  if (!old_text || old_text->empty()) {
    json refused = error_result(task_id, "old_string is empty");
    co_await send_result(state, link, std::move(refused));
    co_return;
  }
  // The read and the write happen under one lock, so a second edit reads the first one's text.
  const FileTask task{task_id, path, "edit_file.done", true, false};
  auto work = [path, o = *old_text, n = new_text, replace_all](const std::filesystem::path& full) {
    return edit_text_file(full, path, o, n, replace_all);
  };
  auto answer = [task_id, path](std::size_t n) {
    return task_result(task_id, fmt::format("Edited {} ({} replacement(s))", path, n), "", 0);
  };
  co_await run_file_task(state, link, task, std::move(work), std::move(answer));
}

}  // namespace hx::runner
