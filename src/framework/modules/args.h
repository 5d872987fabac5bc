#pragma once
// What the modules' bodies share about arguments: the refusal of a value that a row's
// declaration could not judge (and the dialog requests' readers give), and bytes going back.
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/commands.h"

namespace hx::fw::detail {

// "invalid args `{name}` for command `{key}`".
std::string invalid_args(const Call& call, std::string_view name);
std::string invalid_args(const CallContext& call, std::string_view name);

// Bytes as the array of numbers a page turns back into a Uint8Array.
nlohmann::json bytes_json(std::string_view bytes);

}  // namespace hx::fw::detail
