// scripts/release-sign's artifacts are what the update flow accepts: published as they are, they
// verify with minisign and update an installed copy through the engine. It signs only a shipped
// build of the version it is told, for the machine its ELF header names.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "updater/update_fixture.h"

namespace hx::updater::testing {
namespace {

// Adds one helper to the shared update fixture: running release-sign without failing the test, so
// a refused build can be inspected by exit status and message.
class ReleaseSign : public UpdateFixture {
 protected:
  // status is the script's exit code, or -1 when popen failed or the shell did not exit normally
  // (for example, killed by a signal); output holds standard error and standard output together.
  struct Outcome {
    int status;
    std::string output;
  };

  // release-sign on `built` for version 0.4.0 into `out`, its standard error with its output.
  Outcome sign(const std::filesystem::path& built, const std::filesystem::path& out) {
    // Every path and argument is wrapped in single quotes so it reaches the script as one word. No
    // notes argument is passed here. The trailing 2>&1 merges standard error into the pipe, so the
    // refusal message lands in output.
    const std::string command = "HALVANTH_SIGN_KEY='" + keys_.key.string() +
                                "' '" HALVANTH_SOURCE_DIR "/scripts/release-sign' '" + built.string() +
                                "' 0.4.0 '" + server_.url("/releases") + "' '" + out.string() + "' 2>&1";
    Outcome outcome{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    // With no pipe the status stays -1, which never equals the expected 1, so the case fails
    // instead of passing silently.
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    // Reads until fread returns 0 at end of stream, appending exactly n bytes each time, so binary
    // or unterminated output is kept whole.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      outcome.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code; only a normal exit yields a number
    // comparable with 1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }
};

TEST_F(ReleaseSign, ArtifactsVerifyWithMinisignAndInstallThroughTheEngine) {
  const auto out = kit_.dir() / "release";
  const auto built = kit_.dir() / "built-halvanth-desktop";
  const std::string next = program("0.4.0");
  write_file(built, next);
  // owner_all gives the owner read, write and execute permission, which the script needs to run
  // the build and ask it for --version.
  std::filesystem::permissions(built, std::filesystem::perms::owner_all);
  // run throws when the script exits non-zero, so reaching the checks below means signing
  // succeeded; 'Fixes' becomes the manifest's notes checked further down.
  run("HALVANTH_SIGN_KEY='" + keys_.key.string() + "' '" HALVANTH_SOURCE_DIR "/scripts/release-sign' '" +
      built.string() + "' 0.4.0 '" + server_.url("/releases") + "' '" + out.string() +
      "' 'Fixes' >/dev/null");

  // The published file name joins the version with platform_key(); the signature, manifest URL and
  // route below all depend on this exact name.
  const std::string name = "halvanth-desktop-0.4.0-" + platform_key();
  // minisign -V checks the artifact against the public key on its own, independently of the
  // engine.
  run("minisign -V -q -p '" + keys_.pub.string() + "' -m '" + (out / name).string() + "'");
  const std::string signature_file = read_file(out / (name + ".minisig"));
  EXPECT_NE(signature_file.find("trusted comment: halvanth-desktop 0.4.0 " + platform_key() + "\n"),
            std::string::npos)
      << signature_file;

  const std::string manifest_text = read_file(out / "update.json");
  const auto manifest = nlohmann::json::parse(manifest_text);
  EXPECT_EQ(manifest["version"], "0.4.0");
  EXPECT_EQ(manifest["notes"], "Fixes");
  EXPECT_EQ(manifest["platforms"][platform_key()]["url"], server_.url("/releases/" + name));

  // The artifacts are served byte for byte. The route path must match the URL the script put in
  // the manifest, or the download would miss.
  server_.set("/update.json", {200, manifest_text});
  server_.set("/releases/" + name, {200, read_file(out / name)});
  // update() chains check, download and install; success must leave the installed executable equal
  // to the signed build.
  const auto updated = update();
  ASSERT_TRUE(updated.has_value()) << updated.error();
  EXPECT_EQ(read_file(exe()), next);
}

TEST_F(ReleaseSign, RefusesWhatTheUpdateFlowMustNotBeOffered) {
#if defined(__x86_64__)
  // Chooses whichever supported machine is not the one running the tests, so that build's header
  // names a machine it cannot run on here.
  constexpr std::uint16_t kOtherMachine = EM_AARCH64;
  const std::string other = "linux-aarch64";
#else
  constexpr std::uint16_t kOtherMachine = EM_X86_64;
  const std::string other = "linux-x86_64";
#endif
  // All cases write to this one path, and each expected message quotes it.
  const std::string built = (kit_.dir() / "built-halvanth-desktop").string();
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  };
  // Each body triggers one refusal: the appended marker contains HALVANTH_TEST_, the empty version
  // makes the program exit 3, and the RISC-V and shell-script bodies are not accepted ELF
  // executables.
  const Case cases[] = {
      {"test-hook build", program("0.4.0") + "HALVANTH_TEST_VERSION_SLOT:",
       "release-sign: " + built + " names a test override (HALVANTH_TEST_); refusing to sign a test build"},
      {"wrong version", program("0.4.1"), "release-sign: " + built + " --version prints 0.4.1, not 0.4.0"},
      {"fails to answer", program(""),
       "release-sign: " + built + " (" + platform_key() + ") does not answer --version here"},
      {"other machine's build", for_machine(program("0.4.0"), kOtherMachine),
       "release-sign: " + built + " (" + other + ") does not answer --version here"},
      {"unknown machine", for_machine(program("0.4.0"), EM_RISCV),
       "release-sign: " + built + " is not an x86_64 or aarch64 ELF executable"},
      {"script", "#!/bin/sh\necho 0.4.0\n",
       "release-sign: " + built + " is not an x86_64 or aarch64 ELF executable"},
  };
  for (const auto& c : cases) {
    const auto out = kit_.dir() / "refused";
    // Clears the output folder first, so the existence check below reflects only this case's run.
    std::filesystem::remove_all(out);
    write_file(built, c.body);
    std::filesystem::permissions(built, std::filesystem::perms::owner_all);
    const auto outcome = sign(built, out);
    EXPECT_EQ(outcome.status, 1) << c.what << ": " << outcome.output;
    // The whole output must be the single refusal line, so any extra message also fails the case.
    EXPECT_EQ(outcome.output, c.error + "\n") << c.what;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what << ": nothing is written";
  }
}

}  // namespace
}  // namespace hx::updater::testing
