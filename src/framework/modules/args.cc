/*
 * Words a bad-argument refusal from either call form's command key, and turns raw bytes into a
 * JSON array of numbers.
 */
#include "framework/modules/args.h"

#include <fmt/format.h>

namespace hx::fw::detail {

std::string invalid_args(const Call& call, std::string_view name) {
  return hx::fw::invalid_args(call.command, name);
}

std::string invalid_args(const CallContext& call, std::string_view name) {
  return hx::fw::invalid_args(call.key, name);
}

nlohmann::json bytes_json(std::string_view bytes) {
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
  // Reading chars as unsigned keeps bytes above 127 at 128–255 rather than negative.
  for (const unsigned char c : bytes) out.push_back(c);
  return out;
}

}  // namespace hx::fw::detail
