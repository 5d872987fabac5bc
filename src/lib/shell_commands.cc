#include "lib/shell_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/origins.h"
#include "halvanth/build_settings.h"
#include "lib/local_relay.h"
#include "lib/unicode_text.h"
#include "platform/base64.h"

namespace hx::shell {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;

}  // namespace

std::string target_url(const std::optional<std::string>& override_value, std::string_view web_origin) {
  std::string base = override_value ? *override_value : std::string(web_origin);
  while (base.ends_with('/')) base.pop_back();
  return base + "/chat?platform=" + std::string(kPlatformWord);
}

std::string cmd_target_url() { return target_url(utf8_env(kTargetUrlVariable), hx::settings::kWebOrigin); }

std::string cmd_local_relay(const std::optional<std::filesystem::path>& home) {
  const auto port = local_relay_port(home);
  return port ? loopback_base(*port) : std::string();
}

hx::Result<std::string> cmd_read_dropped_file(const std::string& path) {
  const auto failure = [&path](int error) {
    return hx::fail("read " + path + ": " + std::strerror(error));
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!file) return failure(errno);
  std::string content;
  std::string chunk(kReadChunk, '\0');
  while (true) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    content.append(chunk.data(), got);
    if (got < chunk.size()) {
      if (std::ferror(file.get())) return failure(errno);
      break;
    }
  }
  return hx::base64_encode(content);
}

hx::Result<void> open_oauth_url(const std::string& url, const UrlOpener& opener) {
  const auto parsed = hx::origins::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return hx::fail(std::string(kUnsupportedScheme));
  }
  if (auto opened = opener(url); !opened) return hx::fail("could not open browser: " + opened.error());
  return {};
}

}  // namespace hx::shell
