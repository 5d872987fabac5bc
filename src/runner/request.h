#pragma once
// Lenient readers of task requests: a missing key, a key of another JSON type, or a request that
// is not an object all count as absent and give the default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hx::runner {

// The string at `key`, or none.
std::optional<std::string> opt_text(const nlohmann::json& request, const char* key);
// The string at `key`, or the empty text.
std::string text(const nlohmann::json& request, const char* key);
// True only for the JSON value true.
bool flag(const nlohmann::json& request, const char* key);
// The boolean at `key`, or none.
std::optional<bool> opt_bool(const nlohmann::json& request, const char* key);
// An integer at `key` (a float or anything else counts as absent).
std::optional<std::int64_t> opt_int(const nlohmann::json& request, const char* key);
std::optional<std::uint64_t> opt_uint(const nlohmann::json& request, const char* key);
// The value at `key` when it has the wanted type, else nullptr.
const nlohmann::json* opt_array(const nlohmann::json& request, const char* key);
const nlohmann::json* opt_object(const nlohmann::json& request, const char* key);
// "invalid {key}: contains a NUL byte" when the string at `key` holds one: a program or the
// file system would see only the text before it, while the approval and the audit show it all.
std::optional<std::string> nul_refusal(const nlohmann::json& request, const char* key);
// The same test for a text already read, named `what` in the refusal.
std::optional<std::string> nul_refusal_of(std::string_view text, std::string_view what);
// `task_id`, the empty text when missing or not a string.
std::string task_id_of(const nlohmann::json& request);

}  // namespace hx::runner
