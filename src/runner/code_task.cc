// "runner.run_code": Python code written as a script into a temporary folder of its own and
// run there, or in the project folder when one is selected.
#include "platform/base64.h"
#include "runner/approval.h"
#include "runner/audit.h"
#include "runner/blocking.h"
#include "runner/child.h"
#include "runner/fs_io.h"
#include "runner/handlers.h"
#include "runner/materialize.h"
#include "runner/paths.h"
#include "runner/request.h"
#include "runner/results.h"
#include "runner/utf8_text.h"

namespace hx::runner {

namespace {

namespace fs = std::filesystem;

constexpr const char* SCRIPT_NAME = "__halvanth_main__.py";
constexpr const char* INPUTS_FOLDER = "inputs";
// The interpreters tried in order: the usual name first, the older one where only it exists.
constexpr const char* PYTHON_PROGRAMS[] = {"python3", "python"};

constexpr GatedTask RUN_CODE{GateKind::code, "run_code", "The task was not approved."};

// Writes the inputs, the workspace files and the script; the script's failure is the error.
hx::Result<void> prepare_folder(const fs::path& temp, const nlohmann::json& request, bool has_project,
                                const std::string& code) {
  if (const auto* inputs = opt_array(request, "input_files"); inputs && !inputs->empty()) {
    std::error_code ignored;
    fs::create_directories(temp / INPUTS_FOLDER, ignored);
    write_named_files(temp / INPUTS_FOLDER, *inputs);
  }
  if (!has_project) {
    if (const auto* files = opt_array(request, "workspace_files")) write_named_files(temp, *files);
  }
  return write_whole_file(temp / SCRIPT_NAME, code);
}

// Every regular file directly in the folder (links judged by their target), "inputs" left out.
nlohmann::json collect_files(const fs::path& temp) {
  nlohmann::json files = nlohmann::json::array();
  std::error_code ec;
  fs::directory_iterator it(temp, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name == INPUTS_FOLDER) continue;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) continue;
    auto content = read_whole_file(it->path());
    if (!content) continue;
    files.push_back(
        {{"b64", hx::base64_encode(*content)}, {"name", utf8_lossy(name)}, {"size", content->size()}});
  }
  return files;
}

hx::Result<std::shared_ptr<platform::Child>> start_python(const fs::path& script, const fs::path& cwd) {
  hx::Result<std::shared_ptr<platform::Child>> child = hx::fail("no interpreter");
  for (const char* program : PYTHON_PROGRAMS) {
    child = start_task_child(program, {script.string()}, cwd);
    if (child) break;
  }
  return child;
}

asio::awaitable<nlohmann::json> run_code(std::shared_ptr<RunnerState> state, Link link,
                                         nlohmann::json request) {
  const std::string task_id = task_id_of(request);
  const std::string code = text(request, "code");
  const std::uint32_t timeout = read_timeout_secs(request);
  const auto project = co_await project_root(state);

  auto made = co_await run_blocking([] { return make_workspace(); });
  if (!made) co_return error_result(task_id, "could not create workspace: " + made.error());
  const fs::path temp = *made;
  const fs::path cwd = project ? *project : temp;

  nlohmann::json result;
  auto prepared =
      co_await run_blocking([&] { return prepare_folder(temp, request, project.has_value(), code); });
  if (!prepared) {
    result = error_result(task_id, "could not write script: " + prepared.error());
  } else if (auto child = start_python(temp / SCRIPT_NAME, cwd); !child) {
    result = error_result(task_id, "could not start python3: " + child.error());
  } else {
    ChildOutcome outcome =
        co_await supervise_task(state, link, task_id, *child, timeout, "run_code.start", cwd.string());
    if (outcome.timed_out) {
      audit("run_code.timeout", task_id, "");
      result = error_result(task_id, "timed out");
    } else {
      audit("run_code.done", task_id, exit_detail(outcome.exit_code));
      nlohmann::json files = nlohmann::json::array();
      if (!project) files = co_await run_blocking([&] { return collect_files(temp); });
      result = task_result(task_id, std::move(outcome.stdout_text), std::move(outcome.stderr_text),
                           outcome.exit_code, std::move(files));
    }
  }
  co_await run_blocking([&] { remove_workspace(temp); });
  co_return result;
}

}  // namespace

asio::awaitable<void> handle_run_code(std::shared_ptr<RunnerState> state, Link link, nlohmann::json request) {
  if (request.is_null()) co_return;
  co_await run_task_on_strand(state, link,
                              run_gated_task(state, link, std::move(request), RUN_CODE, run_code));
}

}  // namespace hx::runner
