/*
 * Reads typed values from a task request through one lookup, find, which gives nullptr for a
 * request that is not an object and for a missing key. Each reader then checks the JSON type and
 * turns any mismatch into none or a default. The integer readers accept both of nlohmann's integer
 * kinds and refuse a value that does not fit the target type.
 */
#include "runner/request.h"

namespace hx::runner {

namespace {
const nlohmann::json* find(const nlohmann::json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> opt_text(const nlohmann::json& request, const char* key) {
  const auto* v = find(request, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string text(const nlohmann::json& request, const char* key) {
  return opt_text(request, key).value_or(std::string());
}

bool flag(const nlohmann::json& request, const char* key) { return opt_bool(request, key).value_or(false); }

std::optional<bool> opt_bool(const nlohmann::json& request, const char* key) {
  const auto* v = find(request, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> opt_int(const nlohmann::json& request, const char* key) {
  const auto* v = find(request, key);
  if (!v) return std::nullopt;
  // is_number_integer is also true for unsigned values, so the unsigned kind is tested first;
  // 9223372036854775808, one above INT64_MAX, gives none rather than a negative number.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> opt_uint(const nlohmann::json& request, const char* key) {
  const auto* v = find(request, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    // A negative value such as -1 gives none instead of wrapping to 18446744073709551615.
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

const nlohmann::json* opt_array(const nlohmann::json& request, const char* key) {
  const auto* v = find(request, key);
  return v && v->is_array() ? v : nullptr;
}

const nlohmann::json* opt_object(const nlohmann::json& request, const char* key) {
  const auto* v = find(request, key);
  return v && v->is_object() ? v : nullptr;
}

std::string task_id_of(const nlohmann::json& request) { return text(request, "task_id"); }

std::optional<std::string> nul_refusal_of(std::string_view text, std::string_view what) {
  // The whole view is searched, including any bytes after an embedded NUL; with `what` "path" the
  // refusal reads "invalid path: contains a NUL byte".
  if (text.find('\0') == std::string_view::npos) return std::nullopt;
  return "invalid " + std::string(what) + ": contains a NUL byte";
}

std::optional<std::string> nul_refusal(const nlohmann::json& request, const char* key) {
  const auto* v = find(request, key);
  // A missing or non-string value is not refused here; the key itself names the field.
  if (!v || !v->is_string()) return std::nullopt;
  return nul_refusal_of(v->get_ref<const std::string&>(), key);
}

}  // namespace hx::runner
