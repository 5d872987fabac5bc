#pragma once
// Per-launch secrets that only our own pages are handed: the command bridge's key and the
// loopback proxy's path segment. They live in memory only and are never written anywhere.
#include <cstddef>
#include <string>
#include <string_view>

namespace hx::platform {

inline constexpr std::size_t kSecretTokenBytes = 32;

// A fresh secret: kSecretTokenBytes from the system's random source as lowercase hex, so it
// stands unchanged in a URL path segment and in a script literal. Aborts when the random
// source cannot be set up, as no safe secret can be made then.
std::string new_secret_token();

// Whether `given` is `secret`, compared in constant time. Only the length, which every
// secret shares, decides early; an empty secret matches nothing.
bool same_secret(std::string_view given, std::string_view secret);

}  // namespace hx::platform
