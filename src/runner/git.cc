/*
 * Serves "runner.git" tasks. git_task refuses NUL bytes in the request, adopts the task's root,
 * finds the project folder, treats a ".git" folder there as a repository, and dispatches on "op"
 * to log, diff, status, commit or revert. Each operation runs git as a child process through
 * run_git and turns its output into JSON. run_git pipes both output streams, reads them together
 * to their end, then waits for exit. parse_git_log and parse_git_status split the captured text
 * into records, and commit and revert pass the checkpoint identity and write an audit entry on
 * success.
 */
#include "runner/git.h"

#include <optional>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/async_child.h"
#include "platform/process.h"
#include "runner/audit.h"
#include "runner/child.h"
#include "runner/handlers.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"
#include "runner/utf8_text.h"

namespace hx::runner {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Descriptor = asio::posix::stream_descriptor;

constexpr const char* NO_FOLDER_FOR_GIT =
    "No project folder is selected \xE2\x80\x94 choose a folder in the Halvanth app.";
// Size of the one buffer that read_to_end reuses for every read from a pipe.
constexpr std::size_t READ_BLOCK = 65536;

// All-blank or empty text returns "" before the substr arithmetic runs. For example, "  abc\n"
// gives first=2 and last=4, so substr(2, 3) is "abc".
std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// The "-c" settings go first because git reads them only before the sub-command, which `rest`
// supplies.
std::vector<std::string> identity_args(std::vector<std::string> rest) {
  std::vector<std::string> args{"-c", fmt::format("user.name={}", CHECKPOINT_USER_NAME), "-c",
                                fmt::format("user.email={}", CHECKPOINT_USER_EMAIL)};
  args.insert(args.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return args;
}

// End of file counts as success. Any other error is returned with the bytes read so far still kept
// in `into`.
asio::awaitable<boost::system::error_code> read_to_end(Descriptor& pipe, std::string& into) {
  std::string block(READ_BLOCK, '\0');
  while (true) {
    boost::system::error_code ec;
    const std::size_t n =
        co_await pipe.async_read_some(asio::buffer(block), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return boost::system::error_code{};
    if (ec) co_return ec;
    into.append(block.data(), n);
  }
}

// The text before the next `separator` (all of it when there is none); `rest` moves past it.
std::string_view cut(std::string_view& rest, char separator) {
  const auto end = rest.find(separator);
  const std::string_view piece = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return piece;
}

// A sha is handed to git as an argument where git reads options; one that starts with "-"
// would be taken as an option, so it is refused.
std::optional<std::string> sha_refusal(const std::string& sha) {
  // Only a leading "-" is refused; any other text goes to git unchanged.
  if (sha.starts_with('-')) return "invalid commit sha: " + sha;
  return std::nullopt;
}

using OpResult = hx::Result<json>;

// Without a repository git is not run at all. The %x1f and %x1e codes make git emit the separators
// parse_git_log splits on. The exit code is not checked, so a failed run yields the parse of
// whatever stdout held.
asio::awaitable<OpResult> git_log(const fs::path& root, bool repo, const json& request) {
  if (!repo) co_return json{{"commits", json::array()}};
  std::vector<std::string> args{"log", fmt::format("-n{}", git_log_limit(request)), "--date=iso",
                                "--pretty=format:%H%x1f%an%x1f%ad%x1f%s%x1e"};
  auto out = co_await run_git(root, std::move(args));
  co_return json{{"commits", parse_git_log(out.stdout_text)}};
}

// A sha shows that commit even when no ".git" folder was found, leaving git to report the problem.
// Without a sha it diffs the working tree against HEAD.
asio::awaitable<OpResult> git_diff(const fs::path& root, bool repo, const json& request) {
  const std::string sha = text(request, "sha");
  if (!sha.empty()) {
    if (auto refusal = sha_refusal(sha)) co_return hx::fail(*refusal);
    std::vector<std::string> args{"show", "--no-color", "--format=fuller", sha};
    auto out = co_await run_git(root, std::move(args));
    co_return json{{"diff", out.stdout_text}};
  }
  if (!repo) co_return json{{"diff", ""}};
  std::vector<std::string> args{"diff", "--no-color", "HEAD"};
  auto out = co_await run_git(root, std::move(args));
  co_return json{{"diff", out.stdout_text}};
}

// Untracked files are left out. The branch comes from a second git run, with its trailing line
// feed trimmed.
asio::awaitable<OpResult> git_status(const fs::path& root, bool repo) {
  if (!repo) co_return json{{"branch", nullptr}, {"changed", json::array()}, {"repo", false}};
  std::vector<std::string> args{"status", "--porcelain", "--untracked-files=no"};
  auto status = co_await run_git(root, std::move(args));
  std::vector<std::string> branch_args{"rev-parse", "--abbrev-ref", "HEAD"};
  auto branch = co_await run_git(root, std::move(branch_args));
  co_return json{{"branch", trimmed(branch.stdout_text)},
                 {"changed", parse_git_status(status.stdout_text)},
                 {"repo", true}};
}

// Uses stderr first and falls back to stdout when stderr is blank.
std::string failure_text(const GitOutput& out) {
  auto text = trimmed(out.stderr_text);
  return text.empty() ? trimmed(out.stdout_text) : text;
}

asio::awaitable<OpResult> git_commit(const fs::path& root, bool repo, const json& request,
                                     const std::string& task_id) {
  // A new repository gets an empty first commit so HEAD exists for the staged check and the final
  // rev-parse. That commit's outcome is ignored.
  if (!repo) {
    std::vector<std::string> args{"init"};
    auto init = co_await run_git(root, std::move(args));
    if (init.exit_code != 0) co_return hx::fail("git init failed: " + trimmed(init.stderr_text));
    auto initial = identity_args({"commit", "-m", "Initial checkpoint", "--allow-empty"});
    (void)co_await run_git(root, std::move(initial));
  }
  const std::string message = opt_text(request, "message").value_or("Update");
  const std::string path = text(request, "path");
  std::vector<std::string> add_args{"add", "-A"};
  // The "--" keeps a path starting with "-" from being read as an option.
  if (!path.empty()) add_args = {"add", "--", path};
  auto add = co_await run_git(root, std::move(add_args));
  if (add.exit_code != 0) co_return hx::fail("git add failed: " + failure_text(add));
  // Nothing staged is no failure: the checkpoint is the unchanged HEAD.
  std::vector<std::string> staged_args{"diff", "--cached", "--quiet"};
  auto staged = co_await run_git(root, std::move(staged_args));
  // A nonzero exit means something is staged, or that the check itself failed, in which case the
  // commit attempt reports the problem.
  if (staged.exit_code != 0) {
    std::vector<std::string> args = identity_args({"commit", "-m", message});
    auto commit = co_await run_git(root, std::move(args));
    if (commit.exit_code != 0) co_return hx::fail("git commit failed: " + failure_text(commit));
  }
  std::vector<std::string> head_args{"rev-parse", "HEAD"};
  auto head = co_await run_git(root, std::move(head_args));
  audit("git.commit", task_id, message);
  co_return json{{"ok", true}, {"sha", trimmed(head.stdout_text)}};
}

// A failed revert is aborted so the repository is not left mid-revert. The abort's own outcome is
// ignored, and the error reports the revert's stderr.
asio::awaitable<OpResult> git_revert(const fs::path& root, const json& request, const std::string& task_id) {
  const std::string sha = text(request, "sha");
  if (sha.empty()) co_return hx::fail("revert needs a commit sha");
  if (auto refusal = sha_refusal(sha)) co_return hx::fail(*refusal);
  std::vector<std::string> args = identity_args({"revert", "--no-edit", sha});
  auto revert = co_await run_git(root, std::move(args));
  if (revert.exit_code == 0) {
    audit("git.revert", task_id, sha);
    co_return json{{"ok", true}};
  }
  std::vector<std::string> abort_args{"revert", "--abort"};
  (void)co_await run_git(root, std::move(abort_args));
  co_return hx::fail("revert failed: " + trimmed(revert.stderr_text));
}

asio::awaitable<json> git_task(std::shared_ptr<RunnerState> state, json request) {
  const std::string task_id = task_id_of(request);
  for (const char* key : {"message", "path", "sha"}) {
    if (auto refusal = nul_refusal(request, key)) co_return error_result(task_id, *refusal);
  }
  // The task's root is adopted before project_root is read, so the root this request carries is
  // the one used.
  co_await adopt_task_root(state, request);
  const std::string op = text(request, "op");
  const auto root = co_await project_root(state);
  if (!root) co_return error_result(task_id, NO_FOLDER_FOR_GIT);
  std::error_code ec;
  // With the error_code overload, a folder that cannot be checked counts as no repository instead
  // of throwing.
  const bool repo = fs::is_directory(*root / ".git", ec);

  // This preset failure stays only when `op` names none of the five operations.
  OpResult outcome = hx::fail("unknown git op: " + op);
  if (op == "log")
    outcome = co_await git_log(*root, repo, request);
  else if (op == "diff")
    outcome = co_await git_diff(*root, repo, request);
  else if (op == "status")
    outcome = co_await git_status(*root, repo);
  else if (op == "commit")
    outcome = co_await git_commit(*root, repo, request, task_id);
  else if (op == "revert")
    outcome = co_await git_revert(*root, request, task_id);
  if (!outcome) co_return error_result(task_id, outcome.error());
  (*outcome)["task_id"] = task_id;
  co_return *outcome;
}

}  // namespace

asio::awaitable<GitOutput> run_git(fs::path folder, std::vector<std::string> args) {
  using namespace asio::experimental::awaitable_operators;
  platform::SpawnOptions options;
  options.program = "git";
  options.args = std::move(args);
  options.cwd = std::move(folder);
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  GitOutput result;
  auto child = platform::Child::spawn(options);
  if (!child) {
    result.stderr_text = "git failed to start: " + child.error();
    co_return result;
  }
  auto ex = co_await asio::this_coro::executor;
  // release() hands each pipe's descriptor to the asio descriptor, which then closes it.
  Descriptor out(ex, child->take_stdout().release());
  Descriptor err(ex, child->take_stderr().release());
  std::string out_bytes;
  std::string err_bytes;
  // Both pipes are drained together, so git cannot block on a full stderr pipe while stdout is
  // still being read.
  auto [out_ec, err_ec] = co_await (read_to_end(out, out_bytes) && read_to_end(err, err_bytes));
  auto status = co_await platform::async_wait(*child);
  if (out_ec || err_ec || !status) {
    // Reports the first failure in order: stdout read, stderr read, then the wait.
    const std::string why = out_ec ? out_ec.message() : err_ec ? err_ec.message() : status.error();
    result.stderr_text = "git failed to start: " + why;
    co_return result;
  }
  result.stdout_text = utf8_lossy(out_bytes);
  result.stderr_text = utf8_lossy(err_bytes);
  // An exit with no code, such as a kill, gives -1.
  result.exit_code = status->code.value_or(-1);
  co_return result;
}

// An absent limit, or one neither reader accepts, gives 50. A negative limit also gives 50, 0
// gives 1, 20 gives 20, and 800 is cut to 500.
std::int64_t git_log_limit(const json& request) {
  const auto limit = opt_int(request, "limit");
  if (!limit) {
    // An integer too large for a signed number is still "500 or more".
    return opt_uint(request, "limit") ? GIT_LOG_MAX_LIMIT : GIT_LOG_DEFAULT_LIMIT;
  }
  if (*limit < 0) return GIT_LOG_DEFAULT_LIMIT;
  if (*limit == 0) return 1;
  return std::min(*limit, GIT_LOG_MAX_LIMIT);
}

json parse_git_log(const std::string& output) {
  json commits = json::array();
  std::string_view rest(output);
  while (!rest.empty()) {
    // The line feed git places between entries is stripped from each record's start. A blank
    // remainder, such as the text after the last separator, is skipped.
    std::string_view record = cut(rest, '\x1e');
    while (record.starts_with('\n')) record.remove_prefix(1);
    if (trimmed(record).empty()) continue;
    std::string fields[4];
    // A record with fewer than four fields gets empty strings for the missing ones. For example,
    // "h\x1fA" gives sha "h", author "A", and empty date and subject.
    for (auto& field : fields) field = std::string(cut(record, '\x1f'));
    commits.push_back(
        {{"author", fields[1]}, {"date", fields[2]}, {"sha", fields[0]}, {"subject", fields[3]}});
  }
  return commits;
}

json parse_git_status(const std::string& output) {
  json changed = json::array();
  std::string_view rest(output);
  while (!rest.empty()) {
    std::string_view line = cut(rest, '\n');
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Porcelain lines are two status columns, a space, then the path. For example, " M src/a.cc"
    // gives status "M" and path "src/a.cc", and shorter lines are skipped.
    if (line.size() < 3) continue;
    changed.push_back({{"path", std::string(line.substr(3))}, {"status", trimmed(line.substr(0, 2))}});
  }
  return changed;
}

asio::awaitable<void> handle_git(std::shared_ptr<RunnerState> state, Link link, json request) {
  // The git work runs inside run_task_on_strand with the shared state and link.
  co_await run_task_on_strand(state, link, git_task(state, std::move(request)));
}

}  // namespace hx::runner
