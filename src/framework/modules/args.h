#pragma once
// Reading a call's arguments: each reader gives the value, or rejects the call with
// "invalid args `{name}` for command `{key}`" and gives nothing.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.h"

namespace hx::fw::detail {

std::string invalid_args(const Call& call, std::string_view name);

// A non-empty string.
std::optional<std::string> text_arg(const Call& call, const char* name, const Reply& reply);
// A string, possibly empty.
std::optional<std::string> string_arg(const Call& call, const char* name, const Reply& reply);
std::optional<long long> int_arg(const Call& call, const char* name, const Reply& reply);
// An optional argument: absent or null gives `fallback`; another type rejects.
std::optional<std::string> optional_string(const Call& call, const char* name,
                                           std::string fallback, const Reply& reply);
// Bytes sent as an array of numbers 0..255 (what a page's Uint8Array becomes in JSON).
std::optional<std::string> bytes_arg(const Call& call, const char* name, const Reply& reply);

// Bytes as the array of numbers a page turns back into a Uint8Array.
nlohmann::json bytes_json(std::string_view bytes);

}  // namespace hx::fw::detail
