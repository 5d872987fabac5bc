/*
 * Plain functions behind the shell's own page commands, each answering from the environment, the
 * home directory, the file system or an opener passed in by the caller; none of them keeps state
 * between calls.
 */
#include "lib/shell_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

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
  // An empty string, not an error, is the answer when no relay port is found.
  const auto port = local_relay_port(home);
  return port ? loopback_base(*port) : std::string();
}

hx::Result<std::string> cmd_read_dropped_file(const std::string& path) {
  const auto failure = [&path](int error) {
    return hx::fail("read " + path + ": " + std::strerror(error));
  };
  // The "e" mode flag opens the file close-on-exec, so spawned children don't inherit it; the
  // unique_ptr closes it on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!file) return failure(errno);
  // Read straight into a buffer of the file's size; a file that grows meanwhile is read on
  // until its end, one that shrinks is cut where it ends.
  std::error_code size_error;
  const auto expected = std::filesystem::file_size(path, size_error);
  // If the size can't be read, the buffer starts empty and grows in 64 KiB steps.
  std::string content(size_error ? 0 : static_cast<std::size_t>(expected), '\0');
  std::size_t filled = 0;
  while (true) {
    // The buffer grows only when full: a 10-byte file reads 10 bytes, then gains 65536 more for
    // the read that returns 0, and is cut back to 10.
    if (filled == content.size()) content.resize(content.size() + kReadChunk);
    const std::size_t got = std::fread(content.data() + filled, 1, content.size() - filled, file.get());
    filled += got;
    // A zero-length read ends the loop; ferror tells a read error apart from plain end of file.
    if (got == 0) {
      if (std::ferror(file.get())) return failure(errno);
      break;
    }
  }
  content.resize(filled);
  return hx::base64_encode(content);
}

void open_oauth_url(const std::string& url, const UrlOpener& opener, OpenDone done) {
  const auto parsed = hx::origins::parse_url(url);
  // A URL that doesn't parse or has any other scheme is rejected through done, and the opener
  // never sees it.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    done(hx::fail(std::string(kUnsupportedScheme)));
    return;
  }
  opener(url, std::move(done));
}

}  // namespace hx::shell
