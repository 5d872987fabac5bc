/*
 * Reads the update manifest JSON into a Release for one platform key. It fails on invalid JSON, on
 * a version that parse_version rejects, or on a platform entry lacking a url or signature.
 */
#include "updater/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace hx::updater {
namespace {

// Missing keys and non-string values both read as empty, leaving callers one check.
std::string text_or_empty(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The key is fixed at compile time, and other architectures fail to build.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif
}

hx::Result<Release> parse_manifest(std::string_view body, std::string_view platform) {
  // Parsing without exceptions yields a discarded value on bad input, which the next line checks.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return hx::fail("update manifest is not valid JSON");
  Release release;
  release.version_text = text_or_empty(json, "version");
  const auto version = parse_version(release.version_text);
  if (!version)
    return hx::fail(fmt::format("update manifest has an invalid version: {}",
                                json.value("version", nlohmann::json()).dump()));
  release.version = *version;
  release.notes = text_or_empty(json, "notes");
  release.pub_date = text_or_empty(json, "pub_date");
  const auto platforms = json.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != json.end() && platforms->is_object()) {
    const auto it = platforms->find(std::string(platform));
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (entry == nullptr) return hx::fail(fmt::format("update manifest has no release for {}", platform));
  release.url = text_or_empty(*entry, "url");
  release.signature = text_or_empty(*entry, "signature");
  // An empty url or signature is reported the same way as a missing entry.
  if (release.url.empty() || release.signature.empty()) {
    return hx::fail(fmt::format("update manifest has no release for {}", platform));
  }
  return release;
}

}  // namespace hx::updater
