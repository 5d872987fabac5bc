// Signed downloads and the install: what verifies is installed with the old file's mode, what
// does not leaves the installed file byte-identical and no staged file behind.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "platform/base64.h"
#include "updater/update_fixture.h"

namespace hx::updater::testing {
namespace {

using InstallTest = UpdateFixture;

// The mask 07777 keeps the permission bits along with setuid, setgid and sticky, and drops the
// file type; if stat fails the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The legacy form is installed second with the higher version, so each pass is newer than what the
// previous pass installed.
TEST_F(InstallTest, InstallsBothSignatureFormsKeepingTheMode) {
  for (bool legacy : {false, true}) {
    const std::string version = legacy ? "0.5.0" : "0.4.0";
    const std::string body = program(version, 100000);
    publish(version, body, sign_body(body, keys_, expected_trusted_comment(version, platform_key()), legacy));
    // The streamed label tells which signature form failed.
    ASSERT_TRUE(update()) << (legacy ? "Ed" : "ED");
    EXPECT_EQ(read_file(exe()), body);
    EXPECT_EQ(mode_of(exe()), 0751u);
    EXPECT_EQ(staged_leftovers(), 0u);
  }
  // What this process installed is now the version to beat.
  publish("0.4.5", program("0.4.5"));
  // Having installed 0.5.0, the updater no longer offers 0.4.5, so an install also raises the
  // version the check compares against.
  auto found = updater()->check();
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value());
}

TEST_F(InstallTest, RefusedPackagesLeaveTheInstalledFileAlone) {
  const std::string body = program("0.4.0", 5000);
  const std::string comment = expected_trusted_comment("0.4.0", platform_key());
  const std::string good = sign_body(body, keys_, comment);
  const KeyPair other = kit_.make_keys("other");
  const std::string by_other = sign_body(body, other, comment);
  // The legacy form signs the file itself rather than its hash: a check of its own.
  const std::string legacy_good = sign_body(body, keys_, comment, true);
  const std::string legacy_by_other = sign_body(body, other, comment, true);
  // The other key's signature relabelled with the trusted key's id: only the crypto can tell.
  const std::string relabelled = edit_signature(by_other, 1, [&](std::string l) {
    std::string raw = *hx::base64_decode(l);
    const std::string ours =
        *hx::base64_decode(read_file(keys_.pub).substr(read_file(keys_.pub).find('\n') + 1, 56));
    raw.replace(2, 8, ours.substr(2, 8));
    return hx::base64_encode(raw);
  });
  std::string flipped_body = body;
  // Flipping the low bit of byte 40 changes the file without changing its size.
  flipped_body[40] ^= 0x01;
  struct Case {
    const char* what;
    std::string version;
    std::string served;
    std::string signature;
    std::string error;
  };
  // For the "older build behind a newer manifest" case the manifest claims 0.9.0 while the trusted
  // comment names 0.4.0; the unknown-algorithm case changes byte 1 of the decoded signature line.
  const std::vector<Case> cases = {
      {"other key", "0.4.0", body, by_other, "update signature was made with another key"},
      {"key id relabelled", "0.4.0", body, relabelled, "update signature's trusted comment does not verify"},
      {"flipped byte", "0.4.0", flipped_body, good, "update signature does not verify"},
      {"altered comment", "0.4.0", body, edit_signature(good, 2, [](std::string l) { return l + " "; }),
       "update signature's trusted comment does not verify"},
      {"legacy form, other key", "0.4.0", body, legacy_by_other,
       "update signature was made with another key"},
      {"legacy form, flipped byte", "0.4.0", flipped_body, legacy_good, "update signature does not verify"},
      {"legacy form, altered comment", "0.4.0", body,
       edit_signature(legacy_good, 2, [](std::string l) { return l + " "; }),
       "update signature's trusted comment does not verify"},
      {"truncated signature", "0.4.0", body, hx::base64_encode(hx::base64_decode(good)->substr(0, 100)),
       "update signature is malformed"},
      {"not base64", "0.4.0", body, "%%%", "update signature is malformed"},
      {"older build behind a newer manifest", "0.9.0", body, good,
       "update signature's trusted comment does not name this release"},
      {"other platform", "0.4.0", body,
       sign_body(body, keys_, expected_trusted_comment("0.4.0", "linux-riscv64")),
       "update signature's trusted comment does not name this release"},
      {"unknown algorithm", "0.4.0", body,
       edit_signature(good, 1,
                      [](std::string l) {
                        std::string raw = *hx::base64_decode(l);
                        raw[1] = 'X';
                        return hx::base64_encode(raw);
                      }),
       "update signature is malformed"},
  };
  for (const auto& c : cases) {
    publish(c.version, c.served, c.signature);
    auto result = update();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // installed_ holds the file's contents from before the attempt, so any partial write would
    // show here.
    EXPECT_EQ(read_file(exe()), installed_) << c.what;
    EXPECT_EQ(mode_of(exe()), 0751u) << c.what;
    EXPECT_EQ(staged_leftovers(), 0u) << c.what;
  }
}

TEST_F(InstallTest, AnOlderSignedBuildIsRefused) {
  // Signed correctly for what the manifest says, but not newer than what runs.
  auto s = settings();
  s.running_version = "0.5.0";
  publish("0.4.0", program("0.4.0"));
  auto u = Updater::obtain(s, state_);
  ASSERT_TRUE(u);
  // The offer is built by hand as if check had offered 0.4.0 to a 0.5.0 build, getting past
  // check's version filter; the real signature replaces "x", so only download's version rule is
  // left to refuse it.
  FoundUpdate forged{
      "0.5.0", *parse_manifest(R"({"version":"0.4.0","platforms":{")" + platform_key() + R"(":{"url":")" +
                                   server_.url("/pkg") + R"(","signature":"x"}}})",
                               platform_key())};
  forged.release.signature =
      sign_body(program("0.4.0"), keys_, expected_trusted_comment("0.4.0", platform_key()));
  // The progress and completion callbacks are not needed here.
  auto package = u->download(
      forged, [](auto, auto) {}, [] {});
  ASSERT_FALSE(package);
  EXPECT_EQ(package.error(), "signed release 0.4.0 is not newer than 0.5.0");
  EXPECT_EQ(read_file(exe()), installed_);
}

TEST_F(InstallTest, ANewProgramThatDoesNotStartIsNotInstalled) {
#if defined(__x86_64__)
  // The other machine is chosen so it is never the one running the tests.
  constexpr std::uint16_t kOtherMachine = EM_AARCH64;
#else
  constexpr std::uint16_t kOtherMachine = EM_X86_64;
#endif
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  // An empty version slot makes the release program exit with status 3 and print nothing, which
  // gives the first case its error.
  const Case cases[] = {
      {"fails", program(""), "the new version does not start: exited with status 3"},
      {"wrong version", program("0.4.1"), "the new version reports 0.4.1 instead of 0.4.0"},
      {"not a program", std::string("\x01\x02garbage", 9),
       "the new version is not a program for this machine"},
      // Both would answer the right version through an interpreter (a script, an emulator):
      // only a program of this machine replaces the installed one.
      {"script", "#!/bin/sh\necho 0.4.0\n", "the new version is not a program for this machine"},
      {"other machine", for_machine(program("0.4.0"), kOtherMachine),
       "the new version is not a program for this machine"},
  };
  for (const auto& c : cases) {
    publish("0.4.0", c.body);
    auto result = update();
    ASSERT_FALSE(result) << c.what;
    // Only the start of the error is checked, since more detail can follow it.
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    EXPECT_EQ(read_file(exe()), installed_) << c.what;
    EXPECT_EQ(staged_leftovers(), 0u) << c.what;
  }
}

TEST_F(InstallTest, DownloadErrorsAndLeftovers) {
  // A staged file left by an earlier run must be removed even when this download fails.
  write_file(exe_dir_ / (std::string(kStagedPrefix) + "stale"), "left by a crash");
  publish("0.4.0", program("0.4.0"));
  // Replacing /pkg after publish leaves the manifest pointing at a 404.
  server_.set("/pkg", {404, "gone"});
  auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download request failed with status: 404");
  EXPECT_EQ(staged_leftovers(), 0u);
  EXPECT_EQ(read_file(exe()), installed_);
}

TEST_F(InstallTest, ReportsEveryChunkAndTheAnnouncedSize) {
  // 10485760 bytes is ten MiB, enough for the download to arrive in many chunks.
  constexpr std::size_t kSize = 10485760;
  for (bool chunked : {false, true}) {
    // The padding is chosen so the whole program is exactly kSize bytes.
    const std::string body = program("0.4.0", kSize - program("0.4.0").size());
    ASSERT_EQ(body.size(), kSize);
    publish("0.4.0", body);
    // A chunked answer has no Content-Length, so every reported total must be nullopt; the plain
    // answer announces kSize.
    server_.set("/pkg", {200, body, chunked});
    auto u = updater();
    auto found = u->check();
    ASSERT_TRUE(found && *found);
    std::uint64_t sum = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    bool completed_after_last_chunk = false;
    auto package = u->download(
        **found,
        [&](std::uint64_t n, std::optional<std::uint64_t> total) {
          sum += n;
          totals.push_back(total);
          // Each chunk clears the flag, so it ends true only if completion is reported after the
          // last chunk, with the full sum.
          completed_after_last_chunk = false;
        },
        [&] { completed_after_last_chunk = sum == kSize; });
    ASSERT_TRUE(package) << package.error();
    EXPECT_TRUE(completed_after_last_chunk);
    EXPECT_EQ(sum, kSize);
    for (const auto& t : totals) EXPECT_EQ(t, chunked ? std::nullopt : std::optional<std::uint64_t>(kSize));
  }
}

TEST_F(InstallTest, OneUpdateAtATime) {
  // begin returns a guard; while one is alive a second begin fails.
  auto first = state_->begin();
  ASSERT_TRUE(first);
  auto second = state_->begin();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already in progress");
  { auto moved = std::move(*first); }
  // Moving the guard into a temporary that is destroyed at once releases the lock, so begin
  // succeeds again.
  EXPECT_TRUE(state_->begin());
}

}  // namespace
}  // namespace hx::updater::testing
