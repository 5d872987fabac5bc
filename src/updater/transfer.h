#pragma once
// The update flow's HTTP client (libcurl): https only, certificates checked, redirects only
// to https, a low-speed abort and a size cap. Blocking; one call per request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hx::updater {

inline constexpr std::uint64_t kManifestLimit = 1024 * 1024;
inline constexpr std::uint64_t kPackageLimit = 512ULL * 1024 * 1024;

struct TransferPolicy {
  std::uint64_t max_bytes = kPackageLimit;
  long low_speed_bytes = 1024;  // aborted when slower than this ...
  long low_speed_seconds = 30;  // ... for this long
  long connect_seconds = 30;
  bool allow_http = false;  // test builds only
  std::string ca_file;      // test builds only; empty = the system's store
};

// Called for every chunk of a successful (2xx) answer, with the size its Content-Length
// announces (none when absent or not a plain decimal number). False aborts the transfer.
using ChunkSink = std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)>;

struct TransferResult {
  long status = 0;
};

// Refused before any request: a URL that is not https (or http where the policy allows it).
hx::Result<void> check_url(std::string_view url, const TransferPolicy& policy);

// GETs `url`. The body of a non-2xx answer is not handed to the sink; the status says so. A
// sink that returns false ends the transfer with `abort_text` as the error.
hx::Result<TransferResult> fetch(std::string_view url, const TransferPolicy& policy, const ChunkSink& sink,
                                 const std::function<std::string()>& abort_text = {});

// A Content-Length value: digits with an optional leading "+"; none otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace hx::updater
