/*
 * Tests the functions behind the shell's page commands. target_url and cmd_target_url build the
 * page address from an environment value or a fallback origin. cmd_local_relay and
 * local_relay_port turn the port file under a home folder into a loopback address.
 * cmd_read_dropped_file returns a file as base64, and dropped_on_window admits only paths of the
 * latest drop. open_oauth_url passes only web addresses to an opener. Each test works in its own
 * TempDir, so no real home folder is read.
 */
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "halvanth/build_settings.h"
#include "shell/local_relay.h"
#include "platform/base64.h"
#include "shell/unit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders and replaces earlier content, so the table tests can rewrite
// one path case after case.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// value nullopt means the variable is unset, which selects origin. expected is the full answer.
struct TargetCase {
  std::optional<std::string> value;
  std::string origin;
  std::string expected;
};

TEST(TargetUrl, Table) {
  const std::vector<TargetCase> cases = {
      {std::nullopt, "https://app.example.test", "https://app.example.test/chat?platform=linux"},
      {std::nullopt, "https://app.example.test/", "https://app.example.test/chat?platform=linux"},
      {"", "https://app.example.test", "/chat?platform=linux"},
      {"https://staging.example.test//", "https://app.example.test",
       "https://staging.example.test/chat?platform=linux"},
      {"https://h.test/base/", "https://app.example.test", "https://h.test/base/chat?platform=linux"},
      {"https://h.test/a//b", "https://app.example.test", "https://h.test/a//b/chat?platform=linux"},
      {"///", "https://app.example.test", "/chat?platform=linux"},
      {"not a url", "https://app.example.test", "not a url/chat?platform=linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(hx::shell::target_url(c.value, c.origin), c.expected);
  }
}

// The fallback is kWebOrigin with the chat path. The variable is unset at the end so later tests
// in the same process start without it.
TEST(TargetUrl, ReadsTheVariableOnEveryCall) {
  const std::string fallback = std::string(hx::settings::kWebOrigin) + "/chat?platform=linux";
  ::unsetenv(hx::shell::kTargetUrlVariable);
  EXPECT_EQ(hx::shell::cmd_target_url(), fallback);
  ::setenv(hx::shell::kTargetUrlVariable, "https://x.test/", 1);
  EXPECT_EQ(hx::shell::cmd_target_url(), "https://x.test/chat?platform=linux");
  ::setenv(hx::shell::kTargetUrlVariable, "", 1);
  EXPECT_EQ(hx::shell::cmd_target_url(), "/chat?platform=linux");
  // A value that is not UTF-8 counts as unset.
  ::setenv(hx::shell::kTargetUrlVariable, "https://x.test/\xff", 1);
  EXPECT_EQ(hx::shell::cmd_target_url(), fallback);
  ::unsetenv(hx::shell::kTargetUrlVariable);
}

// expected is the text cmd_local_relay returns; empty means no port.
struct PortCase {
  std::string content;
  std::string expected;
};

// White space around the number is trimmed, Unicode spaces such as U+00A0, U+3000 and U+2028
// included. One leading plus is allowed and leading zeros read as decimal ("007" gives 7). The
// value must lie in 0..65535, and 0 is passed through. A minus sign, hex, an inner space, letters,
// an invalid UTF-8 byte, non-ASCII digits, or an empty or blank file all give the empty text.
TEST(LocalRelay, PortFileTable) {
  const hx::test::TempDir home;
  const fs::path file = home.path() / ".halvanth" / "code-host.port";
  const std::vector<PortCase> cases = {
      {"+123", "http://127.0.0.1:123"},
      {" 123\n", "http://127.0.0.1:123"},
      {"\t\r\n 8080 \r\n", "http://127.0.0.1:8080"},
      {"\u00a0\u3000"
       "42\u2028",
       "http://127.0.0.1:42"},
      {"0", "http://127.0.0.1:0"},
      {"007", "http://127.0.0.1:7"},
      {"65535", "http://127.0.0.1:65535"},
      {"-1", ""},
      {"65536", ""},
      {"99999999999999999999", ""},
      {"1 2", ""},
      {"", ""},
      {"   \n", ""},
      {"+", ""},
      {"++1", ""},
      {"+-1", ""},
      {"0x10", ""},
      {"12a", ""},
      {"\xff"
       "123",
       ""},
      {"\u0661\u0662", ""},  // digits of another script are not ASCII digits
  };
  // Each case rewrites the same file with truncation, so no earlier content can leak into the next
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.content + "\"");
    write_file(file, c.content);
    EXPECT_EQ(hx::shell::cmd_local_relay(home.path()), c.expected);
  }
}

// A missing file, no home (nullopt), and a folder at the file's path all give the empty text, not
// an error.
TEST(LocalRelay, NoFileOrNoHomeGivesTheEmptyText) {
  const hx::test::TempDir home;
  EXPECT_EQ(hx::shell::cmd_local_relay(home.path()), "");
  EXPECT_EQ(hx::shell::cmd_local_relay(std::nullopt), "");
  // A folder where the file should be is no port either.
  fs::create_directories(home.path() / ".halvanth" / "code-host.port");
  EXPECT_EQ(hx::shell::cmd_local_relay(home.path()), "");
}

// local_relay_port returns the parsed port as an optional. Nothing is kept between calls, so a
// rewrite or a removal is seen on the very next call.
TEST(LocalRelay, TheFileIsReadAnewEachTime) {
  const hx::test::TempDir home;
  const fs::path file = home.path() / ".halvanth" / "code-host.port";
  write_file(file, "4100");
  EXPECT_EQ(hx::shell::local_relay_port(home.path()), 4100);
  write_file(file, "4200\n");
  EXPECT_EQ(hx::shell::local_relay_port(home.path()), 4200);
  fs::remove(file);
  EXPECT_EQ(hx::shell::local_relay_port(home.path()), std::nullopt);
}

// Standard base64: "abc" becomes "YWJj" and an empty file the empty text. The binary file holds
// every byte value 600 times (153,600 bytes) and must decode back exactly.
TEST(ReadDroppedFile, ContentInBase64) {
  const hx::test::TempDir dir;
  write_file(dir.path() / "abc.txt", "abc");
  EXPECT_EQ(hx::shell::cmd_read_dropped_file((dir.path() / "abc.txt").string()), "YWJj");
  write_file(dir.path() / "empty", "");
  EXPECT_EQ(hx::shell::cmd_read_dropped_file((dir.path() / "empty").string()), "");

  std::string bytes;
  for (int round = 0; round < 600; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  write_file(dir.path() / "bin", bytes);  // larger than one read chunk
  const auto encoded = hx::shell::cmd_read_dropped_file((dir.path() / "bin").string());
  ASSERT_TRUE(encoded);
  EXPECT_EQ(hx::base64_decode(*encoded), bytes);
}

// Each error begins with "read ", then the path exactly as passed, "/./" included, then ": ". A
// missing file ends with the system's text for that error.
TEST(ReadDroppedFile, FailuresNameThePathAsGiven) {
  const hx::test::TempDir dir;
  const std::string folder = dir.path().string() + "/./";
  auto result = hx::shell::cmd_read_dropped_file(folder);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("read " + folder + ": ")) << result.error();

  const std::string missing = (dir.path() / "missing.txt").string();
  result = hx::shell::cmd_read_dropped_file(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "read " + missing + ": No such file or directory");
}

// The record holds the paths as the drop announced them: any other spelling of a dropped
// file, or any other file, is refused before anything is opened.
TEST(ReadDroppedFile, OnlyAPathOfTheLatestDropByteForByte) {
  // The recorded drop, as paths announced by the window.
  const std::vector<std::string> dropped = {"/home/u/a b.txt", "/home/u/\xC3\xA9.png"};
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"/home/u/a b.txt", true},
      {"/home/u/\xC3\xA9.png", true},
      {"/home/u/.ssh/id_ed25519", false},
      {"/proc/self/environ", false},
      {"/home/u/./a b.txt", false},
      {"/home/u//a b.txt", false},
      {"/home/u/a b.txt/", false},
      {"/home/u/a%20b.txt", false},
      {"file:///home/u/a%20b.txt", false},
      {"/home/u/e\xCC\x81.png", false},  // the same name decomposed
      {"", false},
  };
  // The check compares bytes with no normalisation, so dot segments, doubled or trailing slashes,
  // percent-encoding, a file URL and a decomposed name all fail. The refusal names the path as
  // given.
  for (const auto& c : cases) {
    const auto checked = hx::shell::dropped_on_window(c.path, dropped);
    if (c.allowed) {
      EXPECT_TRUE(checked) << c.path;
    } else {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error(), "read " + c.path + ": not a file dropped on this window");
    }
  }
  // An empty drop record refuses every path.
  EXPECT_FALSE(hx::shell::dropped_on_window("/home/u/a b.txt", {}));
}

// Only http and https, in any letter case and followed by "//", reach the opener. Every other
// address is answered with the scheme error without calling the opener.
TEST(OpenOauthUrl, OnlyWebAddressesReachTheOpener) {
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://accounts.example.test/auth?x=1", true},
      {"http://127.0.0.1:8080/cb", true},
      {"HTTPS://EXAMPLE.TEST/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.test", false},
      {"ftp://example.test/", false},
      {"halvanth://deep", false},
      {"https:no-slashes", false},
      {"example.test", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> opened;
    std::optional<hx::Result<void>> answer;
    // A fake opener that records the URL and reports success at once. Because done runs inside the
    // call, the answer is already set when open_oauth_url returns.
    const hx::shell::UrlOpener opener = [&](const std::string& url, hx::shell::OpenDone done) {
      opened.push_back(url);
      done({});
    };
    hx::shell::open_oauth_url(c.url, opener, [&](hx::Result<void> result) { answer = std::move(result); });
    ASSERT_TRUE(answer);
    const auto& result = *answer;
    EXPECT_EQ(result.has_value(), c.opened);
    if (c.opened) {
      EXPECT_EQ(opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_TRUE(opened.empty());
      EXPECT_EQ(result.error(), "could not open browser: unsupported URL scheme");
    }
  }
}

}  // namespace
