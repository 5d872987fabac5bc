// The port file's text against a plain reading of its rule: valid UTF-8, Unicode white space
// trimmed at both ends, one optional "+", then decimal digits worth at most 65535.
// Memory: a copy of one input (-rss_limit_mb=512).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "shell/local_relay.h"

namespace {

using hx::fuzz::check;

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The characters with the Unicode White_Space property, as UTF-8.
const std::vector<std::string>& white_space() {
  static const auto list = [] {
    std::vector<std::string> out;
    for (char32_t c = 0x09; c <= 0x0D; ++c) out.push_back(utf8_of(c));
    for (char32_t c = 0x2000; c <= 0x200A; ++c) out.push_back(utf8_of(c));
    for (char32_t c : {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
      out.push_back(utf8_of(c));
    }
    return out;
  }();
  return list;
}

bool strip_one(std::string_view& text, bool front) {
  for (const auto& space : white_space()) {
    if (front ? text.starts_with(space) : text.ends_with(space)) {
      front ? text.remove_prefix(space.size()) : text.remove_suffix(space.size());
      return true;
    }
  }
  return false;
}

// nlohmann's own decoder refuses what is not UTF-8 (overlong forms and surrogates included).
bool valid_utf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::optional<std::uint16_t> reference(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  while (strip_one(text, true)) {
  }
  while (strip_one(text, false)) {
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto port = hx::shell::parse_port_text(text);
  check(port == reference(text), "port == reference(text)");
  if (port)
    check(hx::shell::parse_port_text(std::to_string(*port)) == port,
          "hx::shell::parse_port_text(std::to_string(*port)) == port");
  return 0;
}
