#pragma once
// The release manifest the update endpoint publishes:
//   {"version", "notes", "pub_date", "platforms": {"<os>-<arch>": {"url", "signature"}}}
// "signature" is the base64 of the release's whole signature file. The manifest itself is not
// signed: nothing in it is trusted until the signature and its trusted comment verify.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "updater/version.h"

namespace hx::updater {

struct Release {
  std::string version_text;  // as the manifest writes it
  Version version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the signature file
};

// "linux-" and this build's architecture ("linux-x86_64").
std::string platform_key();

hx::Result<Release> parse_manifest(std::string_view body, std::string_view platform);

}  // namespace hx::updater
