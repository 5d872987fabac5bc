// scripts/release-sign's artifacts are what the update flow accepts: published as they are, they
// verify with minisign and update an installed copy through the engine.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "updater_ui/update_fixture.h"

namespace hx::updater::testing {
namespace {

// Adds nothing of its own; every helper and member comes from the UI fixture.
class ReleaseSign : public UpdateFixture {};

TEST_F(ReleaseSign, ArtifactsVerifyWithMinisignAndInstallThroughTheEngine) {
  const auto out = kit_.dir() / "release";
  const auto built = kit_.dir() / "built-halvanth-desktop";
  const std::string next = program("0.4.0");
  // The built program's bytes are what the installed executable must equal after the update.
  write_file(built, next);
  // run throws on a non-zero exit, so the checks below only run on a signed release; 'Fixes'
  // becomes the notes.
  run("HALVANTH_SIGN_KEY='" + keys_.key.string() + "' '" HALVANTH_SOURCE_DIR "/scripts/release-sign' '" +
      built.string() + "' 0.4.0 '" + server_.url("/releases") + "' '" + out.string() + "' 'Fixes' >/dev/null");

  const std::string name = "halvanth-desktop-0.4.0-" + platform_key();
  // minisign verifies the artifact on its own, before the engine ever sees it.
  run("minisign -V -q -p '" + keys_.pub.string() + "' -m '" + (out / name).string() + "'");
  const std::string signature_file = read_file(out / (name + ".minisig"));
  EXPECT_NE(signature_file.find("trusted comment: halvanth-desktop 0.4.0 " + platform_key() + "\n"),
            std::string::npos)
      << signature_file;

  const std::string manifest_text = read_file(out / "update.json");
  const auto manifest = nlohmann::json::parse(manifest_text);
  EXPECT_EQ(manifest["version"], "0.4.0");
  EXPECT_EQ(manifest["notes"], "Fixes");
  // The manifest names /releases/<name> on this server, so the route added below must use that
  // exact path.
  EXPECT_EQ(manifest["platforms"][platform_key()]["url"], server_.url("/releases/" + name));

  // The script's manifest and artifact are served unchanged.
  server_.set("/update.json", {200, manifest_text});
  server_.set("/releases/" + name, {200, read_file(out / name)});
  // Runs check, download and install in turn against what release-sign wrote.
  const auto updated = update();
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(read_file(exe()), next);
}

}  // namespace
}  // namespace hx::updater::testing
