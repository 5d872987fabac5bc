// Request paths against the project folder: a request's "root" adopted only when it names an
// existing folder, the lexical normaliser, and the resolver checked against a reference
// written on plain text ("/"-separated names, "." dropped, ".." removing the last name
// and never more). A resolved path never leaves the project folder, lexically.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "runner/constants.h"
#include "runner/paths.h"
#include "runner/state.h"

namespace {

using hx::fuzz::check;
namespace fs = std::filesystem;
namespace asio = boost::asio;

struct Names {
  bool absolute = false;
  std::vector<std::string> names;
  bool operator==(const Names&) const = default;
};

Names reference_normal(std::string_view text) {
  Names out;
  out.absolute = text.starts_with('/');
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view name = text.substr(start, slash - start);
    if (name == "..") {
      if (!out.names.empty()) out.names.pop_back();
    } else if (!name.empty() && name != ".") {
      out.names.emplace_back(name);
    }
    start = slash + 1;
  }
  return out;
}

std::string text_of(const Names& n) {
  std::string s = n.absolute ? "/" : "";
  for (std::size_t i = 0; i < n.names.size(); ++i) {
    if (i) s += '/';
    s += n.names[i];
  }
  return s;
}

void normalize(const std::string& text) {
  const fs::path normal = hx::runner::normalize_path(fs::path(text));
  check(normal.native() == text_of(reference_normal(text)), "normal form differs from the reference",
        normal.native());
  check(hx::runner::normalize_path(normal) == normal, "normalising twice changes the path", normal.native());
}

void resolve(const std::optional<std::string>& root, const std::string& request) {
  std::optional<fs::path> folder;
  if (root) folder = fs::path(*root);
  auto resolved = hx::runner::resolve_task_path(folder, request);
  if (!root) {
    check(!resolved && resolved.error() == hx::runner::NO_PROJECT_FOLDER,
          "no project folder, yet no refusal");
    return;
  }
  if (request.find('\0') != std::string::npos) {
    check(!resolved && resolved.error() == "invalid path: contains a NUL byte", "a NUL byte was not refused");
    return;
  }
  const Names base = reference_normal(*root);
  // A relative request goes below the folder; below an empty one it stays as written.
  const std::string joined = text_of(base).empty() ? request : text_of(base) + "/" + request;
  const Names full = reference_normal(request.starts_with('/') ? request : joined);
  // An empty relative base is begun by every path; otherwise names compare one by one.
  bool inside = base.names.empty() && !base.absolute;
  if (!inside && full.absolute == base.absolute && full.names.size() >= base.names.size()) {
    inside = std::equal(base.names.begin(), base.names.end(), full.names.begin());
  }
  if (!inside) {
    check(!resolved && resolved.error() == "path '" + request + "' is outside the project folder",
          "a path outside the project folder was not refused", request);
    return;
  }
  check(resolved.has_value(), "a path inside the project folder was refused",
        resolved ? "" : resolved.error());
  check(resolved->base.native() == text_of(base), "project folder differs from the reference",
        resolved->base.native());
  check(resolved->full.native() == text_of(full), "resolved path differs from the reference",
        resolved->full.native());
}

// The request's "root": adopted when it is a string naming an existing folder; otherwise the
// folder stays what it was.
void adopt(const nlohmann::json& request) {
  static asio::io_context io;
  auto state = std::make_shared<hx::runner::RunnerState>();
  const fs::path before = "/previous/project";
  std::optional<fs::path> after;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        *co_await state->root.lock() = before;
        co_await hx::runner::adopt_task_root(state, request);
        after = co_await state->root.copy();
      },
      asio::detached);
  io.restart();
  io.run();
  check(after.has_value(), "the project folder was cleared");
  const auto root = request.find("root");
  bool adopted = false;
  if (root != request.end() && root->is_string()) {
    const std::string& text = root->get_ref<const std::string&>();
    std::error_code ec;
    adopted = !text.empty() && text.find('\0') == std::string::npos && fs::is_directory(text, ec) && !ec;
    if (adopted) check(after->native() == text, "an adopted folder was not kept as written", text);
  }
  if (!adopted) check(*after == before, "the project folder changed for a root that is not a folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool has_root = in.ConsumeBool();
  const std::string root = in.ConsumeRandomLengthString(256);
  const std::string request = in.ConsumeRemainingBytesAsString();
  normalize(root);
  normalize(request);
  resolve(has_root ? std::optional(root) : std::nullopt, request);

  nlohmann::json message = nlohmann::json::object();
  // Roots of other types, and none at all, are ignored.
  switch (root.size() % 4) {
    case 0: message["root"] = root; break;
    case 1: message["root"] = request; break;
    case 2: message["root"] = root.size(); break;
    default: break;
  }
  adopt(message);
  return 0;
}
