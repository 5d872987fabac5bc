/*
 * Shared setup for the update tests. The constructor writes the "installed" program into an app
 * folder. Helpers build release bodies, retarget their ELF machine, and sign them. publish puts a
 * manifest and a package on the test server, and update drives the engine through check, download
 * and install, reading that manifest through the URL in settings(). So publish must come before
 * update. edit_signature rewrites one line of a base64 minisign file to produce tampered
 * signatures.
 */
#include "updater/update_fixture.h"

#include <elf.h>
#include <sys/stat.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base64.h"

namespace hx::updater::testing {

std::string edit_signature(const std::string& b64, int line,
                           const std::function<std::string(std::string)>& edit) {
  std::string file = *hx::base64_decode(b64);
  std::vector<std::string> lines;
  // Splits on '\n' and drops the final empty piece after a trailing newline: "a\nb\n" gives
  // {"a","b"} and is rejoined as "a\nb\n". A file without a final newline gains one when rejoined.
  for (std::size_t at = 0; at < file.size();) {
    const auto end = file.find('\n', at);
    lines.push_back(file.substr(at, end - at));
    at = end == std::string::npos ? file.size() : end + 1;
  }
  // line must index an existing line; the file minisign writes has four.
  lines[line] = edit(lines[line]);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return hx::base64_encode(out);
}

UpdateFixture::UpdateFixture() {
  exe_dir_ = kit_.dir() / "app";
  std::filesystem::create_directories(exe_dir_);
  write_file(exe(), installed_);
  ::chmod(exe().c_str(), 0751);
}

std::string UpdateFixture::program(const std::string& version, std::size_t padding) {
  return release_program(version, padding);
}

std::string UpdateFixture::for_machine(std::string program, std::uint16_t machine) {
  // e_machine is a 16-bit field at a fixed header offset; it is written low byte first, so machine
  // 0x0102 becomes bytes 0x02 then 0x01.
  program[offsetof(Elf64_Ehdr, e_machine)] = static_cast<char>(machine & 0xff);
  program[offsetof(Elf64_Ehdr, e_machine) + 1] = static_cast<char>(machine >> 8);
  return program;
}

std::string UpdateFixture::sign_body(const std::string& body, const KeyPair& keys, const std::string& comment,
                                     bool legacy) {
  // Every call overwrites the same release.bin, so each signature is taken before the next body is
  // written.
  const auto file = kit_.dir() / "release.bin";
  write_file(file, body);
  return kit_.sign(file, keys, comment, legacy);
}

void UpdateFixture::publish(const std::string& version, const std::string& body, std::string signature) {
  // An empty signature means "sign correctly". Any other string, even an unreadable one, is
  // published unchanged.
  if (signature.empty())
    signature = sign_body(body, keys_, expected_trusted_comment(version, platform_key()));
  nlohmann::json manifest = {
      {"version", version},
      {"notes", "notes"},
      {"pub_date", "2026-12-14T00:00:00Z"},
      {"platforms", {{platform_key(), {{"url", server_.url("/pkg")}, {"signature", signature}}}}}};
  // Both routes replace whatever an earlier publish set, so one fixture can publish several times.
  server_.set("/update.json", {200, manifest.dump()});
  server_.set("/pkg", {200, body});
}

UpdaterSettings UpdateFixture::settings() const {
  UpdaterSettings s;
  s.manifest_url = server_.url("/update.json");
  s.pubkey = keys_.setting;
  // Matches the installed 0.3.53 program, so a published 0.4.0 counts as newer.
  s.running_version = "0.3.53";
  s.executable = exe();
  // The test CA lets the engine accept the server's self-made certificate.
  s.transfer.ca_file = kit_.ca_file().string();
  return s;
}

hx::Result<void> UpdateFixture::update() {
  auto u = updater();
  if (!u) return hx::fail(u.error());
  auto found = u->check();
  if (!found) return hx::fail(found.error());
  // A check that succeeds but finds nothing newer is turned into an error, so callers see one
  // failure path.
  if (!*found) return hx::fail("no update");
  auto package = u->download(
      **found, [](auto, auto) {}, [] {});
  if (!package) return hx::fail(package.error());
  return u->install(std::move(*package));
}

std::size_t UpdateFixture::staged_leftovers() const {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(exe_dir_)) {
    // Counts entries named with the staging prefix; tests expect none to remain after an install
    // or a refusal.
    if (entry.path().filename().string().starts_with(kStagedPrefix)) ++n;
  }
  return n;
}

}  // namespace hx::updater::testing
