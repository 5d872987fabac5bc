// The update plug-in's page commands on the engine: their answers, the shared guard, and an
// install that takes only a download this process verified.
#include <gtest/gtest.h>

#include "shell/plugin_commands.h"
#include "updater/update_fixture.h"

namespace hx::updater::testing {
namespace {

using hx::shell::run_plugin_command;
using PluginCommandsTest = UpdateFixture;

// Runs a command that must succeed and returns its JSON. A failed dispatch or an error answer
// records a failure and returns "failed", which matches no expected value.
nlohmann::json answer(const Updater& u, std::string_view command) {
  auto result = run_plugin_command(u, command);
  EXPECT_TRUE(result.has_value()) << command;
  if (!result || !*result) {
    ADD_FAILURE() << command << ": " << (result ? result->error() : "unknown");
    return "failed";
  }
  return **result;
}

// Returns the error text of a command that dispatched and failed. "not refused" covers both an
// undispatched command and a success, so it never equals an expected message.
std::string refusal(const Updater& u, std::string_view command) {
  auto result = run_plugin_command(u, command);
  if (!result || *result) return "not refused";
  return result->error();
}

TEST_F(PluginCommandsTest, CheckDownloadInstall) {
  const std::string body = program("0.4.0", 3000);
  publish("0.4.0", body);
  auto u = updater();
  ASSERT_TRUE(u);
  // "relaunch" gets no dispatch result from run_plugin_command.
  EXPECT_FALSE(run_plugin_command(*u, "relaunch").has_value());
  EXPECT_EQ(answer(*u, "check"), (nlohmann::json{{"current", "0.3.53"},
                                                 {"version", "0.4.0"},
                                                 {"notes", "notes"},
                                                 {"pubDate", "2026-12-14T00:00:00Z"}}));
  // install refuses until a download has been verified by this updater.
  EXPECT_EQ(refusal(*u, "install"), "no verified update to install");
  EXPECT_EQ(answer(*u, "download"), (nlohmann::json{{"version", "0.4.0"}, {"size", body.size()}}));
  EXPECT_EQ(read_file(exe()), installed_);  // downloaded and verified, not installed
  EXPECT_EQ(staged_leftovers(), 1u);
  {
    // While this guard from state_->begin() is held, every updating command is refused. It is
    // released at the end of the block.
    auto busy = state_->begin();
    for (const char* command : {"check", "download", "install", "download_and_install"}) {
      EXPECT_EQ(refusal(*u, command), "an update is already in progress") << command;
    }
  }
  // The staged, verified download is installed and answers null. It is consumed, so the next
  // install refuses again.
  EXPECT_EQ(answer(*u, "install"), nullptr);
  EXPECT_EQ(read_file(exe()), body);
  EXPECT_EQ(refusal(*u, "install"), "no verified update to install");
  // Installed 0.4.0 is now what a release must beat.
  EXPECT_EQ(answer(*u, "check"), nullptr);
  EXPECT_EQ(answer(*u, "download"), nullptr);
}

TEST_F(PluginCommandsTest, DownloadAndInstallAndItsRefusals) {
  // The signature covers a different body from the one published, so verification fails. Nothing
  // is staged or installed, and install still has nothing to take.
  publish("0.4.0", program("0.4.0"),
          sign_body(program("0.4.1"), keys_, expected_trusted_comment("0.4.0", platform_key())));
  auto u = updater();
  ASSERT_TRUE(u);
  EXPECT_EQ(refusal(*u, "download_and_install"), "update signature does not verify");
  EXPECT_EQ(refusal(*u, "download"), "update signature does not verify");
  EXPECT_EQ(refusal(*u, "install"), "no verified update to install");
  EXPECT_EQ(read_file(exe()), installed_);
  EXPECT_EQ(staged_leftovers(), 0u);

  publish("0.4.0", program("0.4.0"));
  // download_and_install answers only the version, and the program then holds the published body.
  EXPECT_EQ(answer(*u, "download_and_install"), (nlohmann::json{{"version", "0.4.0"}}));
  EXPECT_EQ(read_file(exe()), program("0.4.0"));
}

}  // namespace
}  // namespace hx::updater::testing
