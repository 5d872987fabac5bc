/*
 * Implements the update engine and its shared state. UpdaterState runs one update at a time
 * through a mutex-protected busy flag that Guard's destructor clears, and it records the version
 * this process installed. obtain checks the key, the running version and the install folder once.
 * check fetches and parses the manifest. download streams the release into a staged file while
 * hashing it, then verifies the signature, the trusted comment and the version. install checks the
 * version again, then seals, probes and commits the file, with every version check measured
 * against baseline.
 */
#include "updater/updater.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/executable_check.h"

namespace hx::updater {
namespace {

// Strips trailing newlines, carriage returns and spaces, and leading spaces, which is enough for a
// --version answer such as "1.2.3\n".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// True when the first component after the root of the normalized path is usr: "/usr/bin/x" and
// "/opt/../usr/x" both match.
bool under_usr(const std::filesystem::path& path) {
  const auto normal = path.lexically_normal();
  auto it = normal.begin();
  return normal.is_absolute() && it != normal.end() && ++it != normal.end() && *it == "usr";
}

}  // namespace

std::string expected_trusted_comment(std::string_view version, std::string_view platform) {
  return fmt::format("halvanth-desktop {} {}", version, platform);
}

// ---- UpdaterState ----

UpdaterState::Guard::~Guard() {
  // A moved-from guard has a null state and releases nothing, so only the last owner clears busy.
  if (state_ == nullptr) return;
  std::lock_guard lock(state_->mutex_);
  state_->busy_ = false;
}

hx::Result<UpdaterState::Guard> UpdaterState::begin() {
  std::lock_guard lock(mutex_);
  // The check and the set happen under one lock, so two concurrent calls to begin cannot both
  // succeed.
  if (busy_) return hx::fail(std::string(kBusy));
  busy_ = true;
  return Guard(this);
}

std::optional<Version> UpdaterState::installed() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

void UpdaterState::set_installed(Version version) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(version);
}

void UpdaterState::keep_verified(VerifiedPackage package) {
  std::lock_guard lock(mutex_);
  verified_ = std::move(package);
}

std::optional<VerifiedPackage> UpdaterState::take_verified() {
  std::lock_guard lock(mutex_);
  // Leaves the slot empty, so a kept package is handed out at most once.
  return std::exchange(verified_, std::nullopt);
}

// ---- Updater ----

Updater::Updater(UpdaterSettings settings, std::shared_ptr<UpdaterState> state, PublicKey key)
    : settings_(std::move(settings)), state_(std::move(state)), key_(key) {}

hx::Result<Updater> Updater::obtain(UpdaterSettings settings, std::shared_ptr<UpdaterState> state) {
  if (settings.pubkey.empty()) return hx::fail("no update signing key configured");
  auto key = parse_public_key(settings.pubkey);
  if (!key) return hx::fail(key.error());
  if (!parse_version(settings.running_version)) {
    return hx::fail(fmt::format("the running version {} is not a release version", settings.running_version));
  }
  // The folder is tested, not the file, because download creates the staged file in that folder.
  const auto folder = settings.executable.parent_path();
  if (settings.executable.empty() || under_usr(settings.executable) ||
      !hx::platform::writable_folder(folder)) {
    return hx::fail(fmt::format("cannot install update: {} is not writable", folder.string()));
  }
  // A null state gets a fresh one, which is then not shared with any other obtained Updater.
  if (!state) state = std::make_shared<UpdaterState>();
  return Updater(std::move(settings), std::move(state), *key);
}

Version Updater::baseline() const {
  // The dereference holds because obtain refused a running version that did not parse.
  Version running = *parse_version(settings_.running_version);
  const auto installed = state_->installed();
  // With running 1.2.0 and 1.3.0 installed in this session, the baseline is 1.3.0, so 1.3.0 is not
  // offered again.
  return installed && *installed > running ? *installed : running;
}

hx::Result<std::optional<FoundUpdate>> Updater::check() const {
  TransferPolicy policy = settings_.transfer;
  // The manifest uses the same policy, with the 1 MiB manifest cap in place of the package cap.
  policy.max_bytes = kManifestLimit;
  std::string body;
  auto fetched = fetch(settings_.manifest_url, policy, [&body](std::string_view chunk, auto) {
    body.append(chunk);
    return true;
  });
  if (!fetched) return hx::fail(fetched.error());
  // 204 means nothing is on offer, and it is tested before the 2xx range.
  if (fetched->status == 204) return std::nullopt;
  if (fetched->status < 200 || fetched->status > 299) {
    return hx::fail(fmt::format("update manifest request failed with status: {}", fetched->status));
  }
  auto release = parse_manifest(body, settings_.platform);
  if (!release) return hx::fail(release.error());
  // The release URL must pass the same scheme rule as the manifest before it is offered.
  if (auto ok = check_url(release->url, settings_.transfer); !ok) return hx::fail(ok.error());
  // An equal or older version means no update, not an error.
  if (!(release->version > baseline())) return std::nullopt;
  return FoundUpdate{settings_.running_version, std::move(*release)};
}

hx::Result<VerifiedPackage> Updater::download(
    const FoundUpdate& update,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk,
    const std::function<void()>& on_complete) const {
  const Release& release = update.release;
  const auto folder = settings_.executable.parent_path();
  // Clears staged files left by earlier runs before creating a new one.
  hx::platform::remove_staged_leftovers(folder, kStagedPrefix);
  auto file = hx::platform::StagedFile::create(folder, kStagedPrefix);
  if (!file) return hx::fail(fmt::format("cannot install update: {}", file.error()));

  FileHasher hasher;
  std::string write_error;
  auto fetched = fetch(
      release.url, settings_.transfer,
      [&](std::string_view chunk, std::optional<std::uint64_t> total) {
        // A failed write stops curl through the sink, and the message is kept so that abort_text
        // can report it.
        if (auto written = file->write(chunk); !written) {
          write_error = written.error();
          return false;
        }
        hasher.update(chunk);
        // Progress is reported only after the chunk is written and hashed.
        on_chunk(chunk.size(), total);
        return true;
      },
      [&] { return fmt::format("cannot install update: {}", write_error); });
  if (!fetched) return hx::fail(fetched.error());
  if (fetched->status < 200 || fetched->status > 299) {
    return hx::fail(fmt::format("Download request failed with status: {}", fetched->status));
  }
  on_complete();

  // Every verdict on the signature comes after the download, so the window hears of any of
  // them in one place: after the installing event. The staged file goes with a refusal.
  auto signature = parse_signature(release.signature);
  if (!signature) return hx::fail(signature.error());
  if (auto ok = check_signature_key(*signature, key_); !ok) return hx::fail(ok.error());
  const FileHash hash = hasher.finish();
  std::string whole;
  // A prehashed signature is checked against the running hash; otherwise the whole file is read
  // back for verification.
  if (!signature->prehashed) {
    auto read = file->read_all();
    if (!read) return hx::fail(fmt::format("cannot install update: {}", read.error()));
    whole = std::move(*read);
  }
  if (auto ok = verify_file(*signature, key_, hash, whole); !ok) return hx::fail(ok.error());
  if (signature->trusted_comment != expected_trusted_comment(release.version_text, settings_.platform)) {
    return hx::fail("update signature's trusted comment does not name this release");
  }
  // The comment names the manifest's version, so from here that version is the signed one.
  if (!(release.version > baseline())) {
    return hx::fail(fmt::format("signed release {} is not newer than {}", release.version_text,
                                settings_.running_version));
  }
  return VerifiedPackage{std::move(*file), release.version_text, release.version};
}

hx::Result<void> Updater::install(VerifiedPackage package) const {
  // The version is checked again because another install in this process may have raised the
  // baseline since the download.
  if (!(package.version > baseline())) {
    return hx::fail(fmt::format("signed release {} is not newer than {}", package.version_text,
                                settings_.running_version));
  }
  if (auto sealed = package.file.seal(settings_.executable); !sealed) {
    return hx::fail(fmt::format("cannot install update: {}", sealed.error()));
  }
  // A script or another machine's build could answer through an interpreter or an emulator:
  // only a program of this machine may replace the installed one.
  if (auto native = package.file.check_native_program(); !native) {
    return hx::fail(fmt::format("the new version is {}", native.error()));
  }
  auto answer =
      hx::platform::run_probe(package.file.descriptor_path(), {"--version"}, settings_.probe_timeout);
  if (!answer) return hx::fail(fmt::format("the new version does not start: {}", answer.error()));
  const auto reported = parse_version(trim(*answer));
  // Equality ignores build metadata, so an answer of "1.3.0+abc" matches 1.3.0.
  if (!reported || !(*reported == package.version)) {
    return hx::fail(
        fmt::format("the new version reports {} instead of {}", trim(*answer), package.version_text));
  }
  if (auto committed = package.file.commit(settings_.executable); !committed) {
    return hx::fail(fmt::format("cannot install update: {}", committed.error()));
  }
  // Recorded only after the commit, so a failed install leaves the baseline unchanged.
  state_->set_installed(package.version);
  return {};
}

}  // namespace hx::updater
