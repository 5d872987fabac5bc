#pragma once
// The update plug-in's page commands ("plugin:updater|check", "|download", "|install",
// "|download_and_install") on the same engine, guard and state as the update window's
// commands. Their answers are described in docs/page-api.md.
#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/commands.h"
#include "platform/result.h"
#include "updater/updater.h"

namespace hx::shell {

inline constexpr std::string_view kNothingToInstall = "no verified update to install";

// The plug-in's commands as a table: each runs on the blocking pool.
const hx::fw::CommandTable& updater_plugin_commands();

// The plug-in as start-up adds it, bringing that table.
hx::fw::Plugin updater_plugin();

// One command (blocking), none for a name the plug-in does not have.
std::optional<hx::Result<nlohmann::json>> run_plugin_command(const hx::updater::Updater& updater,
                                                             std::string_view command);

}  // namespace hx::shell
