#pragma once
// What the fuzz targets ask of a parsed JSON value.
#include <cmath>

#include <nlohmann/json.hpp>

namespace hx::fuzz {

// No number too large for a double: such a number is written as null, so it cannot round trip.
inline bool all_finite(const nlohmann::json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured()) {
    for (const auto& v : j) {
      if (!all_finite(v)) return false;
    }
  }
  return true;
}

}  // namespace hx::fuzz
