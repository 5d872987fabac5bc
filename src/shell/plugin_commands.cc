/*
 * Backs the updater plug-in's page commands with a fixed table of four named bodies that share one
 * Updater engine. A command is looked up by exact name, holds the state's one-update guard for its
 * whole run, and then calls its body. download keeps the verified package in the shared state so
 * that a later install can take it. The framework table wraps every row as a blocking command that
 * first obtains the engine.
 */
#include "shell/plugin_commands.h"

#include <fmt/format.h>

#include "framework/plugins.h"
#include "shell/flow.h"

namespace hx::shell {
namespace {

using hx::updater::FoundUpdate;
using hx::updater::Updater;
using hx::updater::VerifiedPackage;

using Answer = hx::Result<nlohmann::json>;

nlohmann::json describe(const FoundUpdate& update) {
  return {{"current", update.current},
          {"version", update.release.version_text},
          {"notes", update.release.notes},
          {"pubDate", update.release.pub_date}};
}

// Checks, then downloads and verifies, adding each progress chunk to *size, so the caller must
// start it at zero. An empty optional means no update was found, not a failure.
hx::Result<std::optional<VerifiedPackage>> fetch_verified(const Updater& updater, std::uint64_t* size) {
  auto found = updater.check();
  if (!found) return hx::fail(found.error());
  if (!*found) return std::optional<VerifiedPackage>();
  auto package = updater.download(
      **found, [size](std::uint64_t n, auto) { *size += n; }, [] {});
  if (!package) return hx::fail(package.error());
  return std::optional<VerifiedPackage>(std::move(*package));
}

Answer check(const Updater& updater) {
  auto found = updater.check();
  if (!found) return hx::fail(found.error());
  return *found ? describe(**found) : nlohmann::json(nullptr);
}

Answer download(const Updater& updater) {
  std::uint64_t size = 0;
  auto package = fetch_verified(updater, &size);
  if (!package) return hx::fail(package.error());
  if (!*package) return nullptr;
  nlohmann::json answer = {{"version", (*package)->version_text}, {"size", size}};
  // The answer is built before the package is moved into the state, because version_text is read
  // from the package.
  updater.state()->keep_verified(std::move(**package));
  return answer;
}

Answer install(const Updater& updater) {
  auto package = updater.state()->take_verified();
  // Fails when the state holds no verified package, for example when install is called before
  // download.
  if (!package) return hx::fail(std::string(kNothingToInstall));
  if (auto installed = updater.install(std::move(*package)); !installed) return hx::fail(installed.error());
  return nullptr;
}

Answer download_and_install(const Updater& updater) {
  std::uint64_t size = 0;
  auto package = fetch_verified(updater, &size);
  if (!package) return hx::fail(package.error());
  if (!*package) return nullptr;
  // Unlike download, the answer has no size, and the package is installed at once instead of being
  // kept in the state.
  nlohmann::json answer = {{"version", (*package)->version_text}};
  if (auto installed = updater.install(std::move(**package)); !installed) return hx::fail(installed.error());
  return answer;
}

struct Command {
  std::string_view name;
  Answer (*body)(const Updater&);
};

constexpr Command kCommands[] = {
    {"check", check},
    {"download", download},
    {"install", install},
    {"download_and_install", download_and_install},
};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::optional<Answer> run_plugin_command(const Updater& updater, std::string_view command) {
  const Command* found = find_command(command);
  if (found == nullptr) return std::nullopt;
  // The one-update guard is held for the whole command.
  auto guard = updater.state()->begin();
  // When begin refuses, the command fails with that error and the body never runs.
  if (!guard) return hx::fail(guard.error());
  return found->body(updater);
}

const hx::fw::CommandTable& updater_plugin_commands() {
  static const hx::fw::CommandTable table(
      [] {
        std::vector<hx::fw::CommandSpec> rows;
        for (const auto& command : kCommands) {
          rows.push_back({.name = std::string(command.name),
                          .mode = hx::fw::Mode::Blocking,
                          .body = [name = command.name](const hx::fw::CallContext& call) -> Answer {
                            auto updater = obtain_updater(call.app);
                            // Dereferencing holds because the name comes from kCommands, so
                            // find_command always finds it.
                            return updater ? *run_plugin_command(*updater, name) : hx::fail(updater.error());
                          }});
        }
        return rows;
      }(),
      {hx::fw::invalid_args, hx::fw::invalid_args, hx::fw::failure_text});
  return table;
}

hx::fw::Plugin updater_plugin() {
  hx::fw::Plugin plugin = hx::fw::plugins::updater();
  // The framework's updater plug-in is kept, but its commands are replaced with this table.
  plugin.commands = &updater_plugin_commands();
  return plugin;
}

}  // namespace hx::shell
