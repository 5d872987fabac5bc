/*
 * Builds the answers of the shell's own page commands: the chat address from an override or the
 * configured origin, the local relay's base URL from its port, and a dropped file's bytes in
 * base64. A read is meant to follow dropped_on_window's check on the same path. open_oauth_url
 * lets only parsed http and https URLs reach the opener it is given.
 */
#include "shell/shell_commands.h"

#include <algorithm>

#include "halvanth/build_settings.h"
#include "shell/local_relay.h"
#include "platform/base64.h"
#include "platform/environment.h"
#include "platform/origins.h"
#include "platform/regular_file.h"

namespace hx::shell {

std::string target_url(const std::optional<std::string>& override_value, std::string_view web_origin) {
  std::string base = override_value ? *override_value : std::string(web_origin);
  while (base.ends_with('/')) base.pop_back();
  return base + "/chat?platform=" + std::string(kPlatformWord);
}

std::string cmd_target_url() {
  return target_url(hx::platform::utf8_env(kTargetUrlVariable), hx::settings::kWebOrigin);
}

std::string cmd_local_relay(const std::optional<std::filesystem::path>& home) {
  const auto port = local_relay_port(home);
  // No port gives "", which the page receives as an empty JSON string.
  return port ? loopback_base(*port) : std::string();
}

hx::Result<void> dropped_on_window(const std::string& path, const std::vector<std::string>& dropped) {
  // A plain string comparison: "a/../b" and "b" do not match even when they name the same file.
  if (std::ranges::find(dropped, path) != dropped.end()) return {};
  return hx::fail("read " + path + ": " + std::string(kNotDropped));
}

hx::Result<std::string> cmd_read_dropped_file(const std::string& path) {
  auto content = hx::platform::read_regular_file(path);
  if (!content) return hx::fail("read " + path + ": " + content.error());
  return hx::base64_encode(*content);
}

void open_oauth_url(const std::string& url, const UrlOpener& opener, OpenDone done) {
  const auto parsed = hx::platform::parse_url(url);
  // Text that does not parse and a parsed URL with any other scheme get the same refusal, and the
  // opener is never called.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    done(hx::fail(std::string(kUnsupportedScheme)));
    return;
  }
  opener(url, std::move(done));
}

}  // namespace hx::shell
