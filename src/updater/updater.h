#pragma once
// The update engine: the manifest check, the signed download into a staged file beside the
// executable, and the atomic install. Blocking calls; the flow runs them off the GTK thread.
//
// Nothing from the (unsigned) manifest is trusted alone: the release must carry a signature by
// the configured key whose trusted comment reads "halvanth-desktop {version} {platform}" for
// the manifest's version and this build's platform, and that signed version must be newer than
// the running one (and than one this process already installed).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/staged_file.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/transfer.h"

namespace hx::updater {

inline constexpr std::string_view kStagedPrefix = ".halvanth-desktop-update-";
inline constexpr std::string_view kBusy = "an update is already in progress";
inline constexpr std::chrono::milliseconds kProbeTimeout{15000};

struct UpdaterSettings {
  std::string manifest_url;
  std::string pubkey;  // the configured key text; empty = no updates
  std::string running_version;
  std::string platform = platform_key();
  std::filesystem::path executable;  // captured at start
  TransferPolicy transfer;
  std::chrono::milliseconds probe_timeout = kProbeTimeout;
};

// A release that the manifest offers and that is newer than what runs.
struct FoundUpdate {
  std::string current;
  Release release;
};

// A download whose signature and trusted comment verified; not yet installed.
struct VerifiedPackage {
  hx::platform::StagedFile file;
  std::string version_text;
  Version version;
};

// The process's update state, one for the application: one update at a time, what this
// process installed, and a verified download waiting for its install.
class UpdaterState {
 public:
  class Guard {
   public:
    explicit Guard(UpdaterState* state) : state_(state) {}
    Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    UpdaterState* state_;
  };

  // Fails with kBusy while another run holds its guard.
  hx::Result<Guard> begin();
  std::optional<Version> installed() const;
  void set_installed(Version version);
  void keep_verified(VerifiedPackage package);
  std::optional<VerifiedPackage> take_verified();

 private:
  mutable std::mutex mutex_;
  bool busy_ = false;
  std::optional<Version> installed_;
  std::optional<VerifiedPackage> verified_;
};

class Updater {
 public:
  // Fails when this copy cannot update itself: no key, a malformed key, an executable under
  // /usr (the package manager's copy) or in a folder we cannot write.
  static hx::Result<Updater> obtain(UpdaterSettings settings, std::shared_ptr<UpdaterState> state);

  // None when the manifest answers 204 or offers nothing newer.
  hx::Result<std::optional<FoundUpdate>> check() const;

  // Downloads the release into a staged file, calling `on_chunk` for every chunk and
  // `on_complete` once the last byte is there, then reads and verifies its signature (every
  // signature refusal comes after `on_complete`). A refused download is unlinked.
  hx::Result<VerifiedPackage> download(
      const FoundUpdate& update,
      const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk,
      const std::function<void()>& on_complete) const;

  // Checks that the new file is a program of this machine and runs it once with "--version",
  // then renames it over the executable.
  hx::Result<void> install(VerifiedPackage package) const;

  const UpdaterSettings& settings() const { return settings_; }
  const std::shared_ptr<UpdaterState>& state() const { return state_; }

 private:
  Updater(UpdaterSettings settings, std::shared_ptr<UpdaterState> state, PublicKey key);
  // The version a release must be newer than.
  Version baseline() const;

  UpdaterSettings settings_;
  std::shared_ptr<UpdaterState> state_;
  PublicKey key_;
};

// "halvanth-desktop {version} {platform}": the trusted comment a release must be signed with.
std::string expected_trusted_comment(std::string_view version, std::string_view platform);

}  // namespace hx::updater
