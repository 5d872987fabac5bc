// One install run as the update window sees it: the events in their order, the warning, the
// answer, and the installed file after a refusal.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "updater/log.h"
#include "updater/update_fixture.h"
#include "updater/update_run.h"

namespace hx::updater::testing {
namespace {

// The update flow's log target, recorded for one test.
class RecordedLog {
 public:
  // Removes any logger already registered under this name first, because spdlog refuses to
  // register a duplicate name. The new logger writes into the ring-buffer sink.
  RecordedLog() {
    spdlog::drop(std::string(kLogTarget));
    spdlog::register_logger(std::make_shared<spdlog::logger>(std::string(kLogTarget), sink_));
  }
  // Unregisters on destruction, so the next RecordedLog (one per case in the loop below) can
  // register again and starts empty.
  ~RecordedLog() { spdlog::drop(std::string(kLogTarget)); }
  RecordedLog(const RecordedLog&) = delete;
  RecordedLog& operator=(const RecordedLog&) = delete;

  // Formatted lines carry their line endings; stripping them lets tests compare bare text.
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  // Keeps the last 16 lines. "%l %v" gives the level name and then the message, as in "warning
  // halvanth-desktop: …".
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = [] {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    sink->set_pattern("%l %v");
    return sink;
  }();
};

struct SeenRun {
  // The events by name, a run of progress events written once as "progress".
  std::vector<std::string> events;
  // Overwritten by every event, so after a run it holds the final event's payload.
  nlohmann::json last_payload;
  hx::Result<nlohmann::json> answer;
};

SeenRun run(const Updater& updater) {
  // The placeholders are replaced by run_update's result and by the callback.
  SeenRun seen{{}, nullptr, nullptr};
  seen.answer = run_update(updater, [&seen](std::string_view event, const nlohmann::json& payload) {
    // Keeps the text after the first "//" in the event name.
    std::string name(event.substr(event.find("//") + 2));
    // Only back-to-back "progress" events collapse; for example, progress, progress, installing
    // becomes {"progress","installing"}, while repeated other names are all kept.
    if (seen.events.empty() || seen.events.back() != name || name != "progress") seen.events.push_back(name);
    seen.last_payload = payload;
  });
  return seen;
}

using UpdateRunTest = UpdateFixture;

// Whatever is wrong with the signature shows only once the whole download is there: after the
// progress and the installing event, as the run's one error.
TEST_F(UpdateRunTest, RefusalsComeAfterTheirStepsEvents) {
  const std::string body = program("0.4.0", 300000);
  const std::string good = sign_body(body, keys_, expected_trusted_comment("0.4.0", platform_key()));
  const std::string by_other =
      sign_body(body, kit_.make_keys("other"), expected_trusted_comment("0.4.0", platform_key()));
  std::string flipped_body = body;
  // Changes one bit after signing, so the good signature no longer matches what is served.
  flipped_body[40] ^= 0x01;
  const std::vector<std::string> after_download = {"progress", "installing", "error"};
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    int status;
    std::vector<std::string> events;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unreadable signature", body, "%%%", 200, after_download, "update signature is malformed"},
      {"another key", body, by_other, 200, after_download, "update signature was made with another key"},
      {"altered trusted comment", body, edit_signature(good, 2, [](std::string l) { return l + " "; }), 200,
       after_download, "update signature's trusted comment does not verify"},
      {"file does not match", flipped_body, good, 200, after_download, "update signature does not verify"},
      // The download itself refused: nothing arrived, so nothing is installing.
      {"download answer 404", body, good, 404, {"error"}, "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case republishes on the same server, replacing the previous case's manifest and
    // package.
    publish("0.4.0", c.served, c.signature);
    // Replaces /pkg after publish: the manifest still points there, but the download gets this
    // status.
    if (c.status != 200) server_.set("/pkg", {c.status, "gone"});
    RecordedLog log;
    auto u = updater();
    ASSERT_TRUE(u) << u.error();
    const SeenRun seen = run(*u);
    ASSERT_FALSE(seen.answer);
    EXPECT_EQ(seen.answer.error(), c.error);
    EXPECT_EQ(seen.events, c.events);
    // The error event's payload is the error message itself.
    EXPECT_EQ(seen.last_payload, c.error);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning halvanth-desktop: update install failed: " + c.error});
    // A refusal must leave the installed program untouched and no staged files behind.
    EXPECT_EQ(read_file(exe()), installed_);
    EXPECT_EQ(staged_leftovers(), 0u);
  }
}

TEST_F(UpdateRunTest, AnInstalledRunEndsReadyAndALaterOneIsUpToDate) {
  publish("0.4.0", program("0.4.0", 300000));
  RecordedLog log;
  auto u = updater();
  ASSERT_TRUE(u) << u.error();
  const SeenRun installed = run(*u);
  ASSERT_TRUE(installed.answer) << installed.answer.error();
  // A successful install answers with JSON null.
  EXPECT_EQ(*installed.answer, nullptr);
  EXPECT_EQ(installed.events, (std::vector<std::string>{"progress", "installing", "ready"}));
  EXPECT_EQ(read_file(exe()), program("0.4.0", 300000));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"info halvanth-desktop: update installed, awaiting user relaunch"});

  // Running the same Updater again after the install finds nothing newer to offer and emits only
  // "uptodate".
  const SeenRun again = run(*u);
  ASSERT_TRUE(again.answer) << again.answer.error();
  EXPECT_EQ(again.events, std::vector<std::string>{"uptodate"});
}

}  // namespace
}  // namespace hx::updater::testing
