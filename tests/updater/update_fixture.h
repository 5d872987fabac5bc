#pragma once
// One published release and an installed copy to update: the HTTPS server, the signing key the
// build trusts, an executable folder holding the "installed" program, and the settings the
// engine gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "updater/release_kit.h"
#include "updater/updater.h"

namespace hx::updater::testing {

// The base64 signature file `b64` with its line `line` (0: untrusted comment, 1: signature,
// 2: trusted comment, 3: global signature) replaced by `edit` of it.
std::string edit_signature(const std::string& b64, int line,
                           const std::function<std::string(std::string)>& edit);

class UpdateFixture : public ::testing::Test {
 protected:
  UpdateFixture();

  // release_program (release_kit.h), under the name the update tests use.
  static std::string program(const std::string& version, std::size_t padding = 0);
  // `program` with its ELF header naming another machine (an EM_ number).
  static std::string for_machine(std::string program, std::uint16_t machine);
  // Publishes `body` at /pkg with a manifest at /update.json naming `version`; `signature`
  // defaults to a prehashed signature with the trusted key and the right comment.
  void publish(const std::string& version, const std::string& body, std::string signature = {});
  std::string sign_body(const std::string& body, const KeyPair& keys, const std::string& comment,
                        bool legacy = false);
  UpdaterSettings settings() const;
  hx::Result<Updater> updater() const { return Updater::obtain(settings(), state_); }
  // check() and download() and install() in a row.
  hx::Result<void> update();
  std::filesystem::path exe() const { return exe_dir_ / "halvanth-desktop"; }
  std::size_t staged_leftovers() const;

  ReleaseKit kit_;
  ReleaseServer server_{kit_};
  KeyPair keys_ = kit_.make_keys("trusted");
  std::filesystem::path exe_dir_;
  std::string installed_ = program("0.3.53");
  std::shared_ptr<UpdaterState> state_ = std::make_shared<UpdaterState>();
};

}  // namespace hx::updater::testing
