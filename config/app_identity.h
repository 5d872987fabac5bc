#pragma once
// Who the application is: product name, version and identifier, and the package facts the
// About box and the update flow repeat.
#include <string_view>

#include "framework/config_types.h"

namespace hx::config {

inline constexpr std::string_view kPackageName = "halvanth-desktop";
inline constexpr std::string_view kAuthors = "Halvanth";
inline constexpr std::string_view kDescription = "Halvanth for desktop";

// Name "Halvanth", version "0.3.53", the build's reverse-domain identifier.
hx::fw::AppIdentity app_identity();

}  // namespace hx::config
