// Prints how long the updater takes to download, verify and install a 50 MB release from a
// local HTTPS server, beside `curl` fetching the same file plus `minisign -V` on it, and the
// ratio of the two (medians of a few rounds). Optional argument: the size in MB.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/rounds.h"
#include "updater/release_kit.h"
#include "updater/updater.h"

using namespace hx::updater;
using namespace hx::updater::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  hx::bench::Machine machine("updater");
  ReleaseKit kit;
  ReleaseServer server(kit);
  const KeyPair keys = kit.make_keys("bench");

  // A real program, as the install checks the staged file; random bytes after its last section
  // bring it to the size without being loaded.
  std::string body = release_program("0.4.0");
  std::mt19937_64 random(7);
  while (body.size() < mb * 1000 * 1000) {
    const auto word = random();
    body.append(reinterpret_cast<const char*>(&word), sizeof word);
  }
  const auto release = kit.dir() / "release.bin";
  write_file(release, body);
  const std::string signature = kit.sign(release, keys, expected_trusted_comment("0.4.0", platform_key()));
  server.set("/pkg", {200, body});
  server.set(
      "/update.json",
      {200, nlohmann::json{{"version", "0.4.0"},
                           {"platforms",
                            {{platform_key(), {{"url", server.url("/pkg")}, {"signature", signature}}}}}}
                .dump()});

  const auto app = kit.dir() / "app";
  std::filesystem::create_directories(app);
  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    write_file(app / "halvanth-desktop", release_program("0.3.53"));
    ::chmod((app / "halvanth-desktop").c_str(), 0755);
    UpdaterSettings settings;
    settings.manifest_url = server.url("/update.json");
    settings.pubkey = keys.setting;
    settings.running_version = "0.3.53";
    settings.executable = app / "halvanth-desktop";
    settings.transfer.ca_file = kit.ca_file().string();
    auto start = Clock::now();
    auto updater = Updater::obtain(settings, std::make_shared<UpdaterState>());
    auto found = updater->check();
    auto package = updater->download(
        **found, [](auto, auto) {}, [] {});
    if (!package || !updater->install(std::move(*package))) {
      std::fprintf(stderr, "update failed: %s\n", package ? "install" : package.error().c_str());
      return 1;
    }
    ours.push_back(ms_since(start));

    const std::string d = kit.dir().string();
    start = Clock::now();
    run("curl -sf --cacert '" + kit.ca_file().string() + "' -o '" + d + "/curl.bin' '" + server.url("/pkg") +
        "' && minisign -Vq -p '" + keys.pub.string() + "' -m '" + d + "/curl.bin' -x '" + d +
        "/release.bin.minisig' >/dev/null");
    theirs.push_back(ms_since(start));
    machine.sample();
  }
  std::printf("updater: %zu MB release, %d rounds taking turns\n", mb, kRounds);
  const double a = hx::bench::print_rounds("download+verify+install", ours, "ms");
  const double b = hx::bench::print_rounds("curl + minisign -V of the same file", theirs, "ms");
  std::printf("  ratio updater / (curl + minisign): %.2f (goal <= 1.2)\n", a / b);
  hx::bench::print_ratios("updater / (curl + minisign)", ours, theirs);
  return 0;
}
