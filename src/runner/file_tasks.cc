// Handlers of the file tasks: reading, listing, bytes in and out, writing and editing.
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
asio::awaitable<hx::Result<ResolvedPath>> resolve_in_project(
    const std::shared_ptr<RunnerState>& state, const std::string& path) {
  auto root = co_await project_root(state);
  co_return resolve_task_path(root, path);
}

json text_result(const std::string& task_id, std::string out) {
  return task_result(task_id, std::move(out), "", 0);
}

// Blocking work on one file while holding that file's lock.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> with_file_lock(std::filesystem::path resolved, F work) {
  auto held = co_await lock_file(resolved);
  co_return co_await run_blocking(std::move(work));
}

// Takes a large string out of the request instead of copying it.
std::string take_text(json& request, const char* key) {
  if (!request.is_object()) return {};
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return {};
  return std::move(it->get_ref<std::string&>());
}

}  // namespace

asio::awaitable<void> handle_read_file(std::shared_ptr<RunnerState> state, Link link,
                                       json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string path = text(request, "path");
  ReadFileOptions options;
  options.raw = flag(request, "raw");
  options.offset = opt_uint(request, "offset").value_or(1);
  options.limit = opt_uint(request, "limit");
  auto resolved = co_await resolve_in_project(state, path);
  if (!resolved) {
    co_await send_result(state, link, error_result(task_id, resolved.error()));
    co_return;
  }
  auto out = co_await run_blocking(
      [full = resolved->full, path, options] { return read_text_file(full, path, options); });
  if (!out) {
    co_await send_result(state, link, error_result(task_id, out.error()));
    co_return;
  }
  audit("read_file.done", task_id, path);
  co_await send_result(state, link, text_result(task_id, std::move(*out)));
}

asio::awaitable<void> handle_list_dir(std::shared_ptr<RunnerState> state, Link link,
                                      json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string path = opt_text(request, "path").value_or(".");
  auto resolved = co_await resolve_in_project(state, path);
  if (!resolved) {
    co_await send_result(state, link, error_result(task_id, resolved.error()));
    co_return;
  }
  auto out = co_await run_blocking([full = resolved->full, path] { return list_folder(full, path); });
  if (!out) {
    co_await send_result(state, link, error_result(task_id, out.error()));
    co_return;
  }
  audit("list_dir.done", task_id, path);
  co_await send_result(state, link, text_result(task_id, std::move(*out)));
}

asio::awaitable<void> handle_read_bytes(std::shared_ptr<RunnerState> state, Link link,
                                        json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string path = text(request, "path");
  auto resolved = co_await resolve_in_project(state, path);
  if (!resolved) {
    co_await send_direct_result(link, error_result(task_id, resolved.error()));
    co_return;
  }
  struct Encoded {
    std::string b64;
    std::uint64_t size;
  };
  auto out = co_await run_blocking([full = resolved->full, path]() -> hx::Result<Encoded> {
    auto bytes = read_file_bytes(full, path);
    if (!bytes) return hx::fail(bytes.error());
    return Encoded{hx::base64_encode(*bytes), bytes->size()};
  });
  if (!out) {
    co_await send_direct_result(link, error_result(task_id, out.error()));
    co_return;
  }
  audit("read_bytes.done", task_id, path);
  json payload{{"bytes_b64", std::move(out->b64)}, {"size", out->size}, {"task_id", task_id}};
  co_await send_direct_result(link, std::move(payload));
}

asio::awaitable<void> handle_write_bytes(std::shared_ptr<RunnerState> state, Link link,
                                         json request) {
  if (request.is_null()) co_return;
  co_await adopt_task_root(state, request);
  const std::string task_id = task_id_of(request);
  const std::string path = text(request, "path");
  std::string content_b64 = take_text(request, "content_b64");
  auto resolved = co_await resolve_in_project(state, path);
  if (!resolved) {
    co_await send_direct_result(link, error_result(task_id, resolved.error()));
    co_return;
  }
  auto size = co_await with_file_lock(
      resolved->full, [full = resolved->full, path, b64 = std::move(content_b64)] {
        return write_file_bytes(full, path, b64);
      });
  if (!size) {
    co_await send_direct_result(link, error_result(task_id, size.error()));
    co_return;
  }
  audit("write_bytes.done", task_id, path);
  json payload{{"ok", true}, {"size", *size}, {"task_id", task_id}};
  co_await send_direct_result(link, std::move(payload));
}

asio::awaitable<void> handle_write_file(std::shared_ptr<RunnerState> state, Link link,
                                        json request) {
  if (request.is_null()) co_return;
  const std::string task_id = task_id_of(request);
  if (!co_await approval_gate(state, link, request, GateKind::file)) {
    audit("write_file.denied", task_id, "");
    co_await send_result(state, link, error_result(task_id, "The write was not approved."));
    co_return;
  }
  co_await adopt_task_root(state, request);
  const std::string path = text(request, "path");
  std::string content = take_text(request, "content");
  auto resolved = co_await resolve_in_project(state, path);
  if (!resolved) {
    co_await send_result(state, link, error_result(task_id, resolved.error()));
    co_return;
  }
  auto written = co_await with_file_lock(
      resolved->full, [full = resolved->full, path, c = std::move(content)] {
        return write_text_file(full, path, c);
      });
  if (!written) {
    co_await send_result(state, link, error_result(task_id, written.error()));
    co_return;
  }
  audit("write_file.done", task_id, path);
  co_await send_result(state, link,
                       text_result(task_id, fmt::format("Wrote {} bytes to {}", *written, path)));
}

asio::awaitable<void> handle_edit_file(std::shared_ptr<RunnerState> state, Link link,
                                       json request) {
  if (request.is_null()) co_return;
  const std::string task_id = task_id_of(request);
  if (!co_await approval_gate(state, link, request, GateKind::file)) {
    audit("edit_file.denied", task_id, "");
    co_await send_result(state, link, error_result(task_id, "The edit was not approved."));
    co_return;
  }
  co_await adopt_task_root(state, request);
  const std::string path = text(request, "path");
  const auto old_text = opt_text(request, "old_string");
  const std::string new_text = text(request, "new_string");
  const bool replace_all = flag(request, "replace_all");
  if (!old_text || old_text->empty()) {
    co_await send_result(state, link, error_result(task_id, "old_string is empty"));
    co_return;
  }
  auto resolved = co_await resolve_in_project(state, path);
  if (!resolved) {
    co_await send_result(state, link, error_result(task_id, resolved.error()));
    co_return;
  }
  // The read and the write happen under one lock, so a second edit reads the first one's text.
  auto count = co_await with_file_lock(
      resolved->full, [full = resolved->full, path, o = *old_text, n = new_text, replace_all] {
        return edit_text_file(full, path, o, n, replace_all);
      });
  if (!count) {
    co_await send_result(state, link, error_result(task_id, count.error()));
    co_return;
  }
  audit("edit_file.done", task_id, path);
  co_await send_result(
      state, link,
      text_result(task_id, fmt::format("Edited {} ({} replacement(s))", path, *count)));
}

}  // namespace hx::runner
