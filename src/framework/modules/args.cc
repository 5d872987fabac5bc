#include "framework/modules/args.h"

#include <fmt/format.h>

namespace hx::fw::detail {

std::string invalid_args(const Call& call, std::string_view name) {
  return fmt::format("invalid args `{}` for command `{}`", name, call.command);
}

std::optional<std::string> string_arg(const Call& call, const char* name, const Reply& reply) {
  const auto it = call.args.find(name);
  if (it == call.args.end() || !it->is_string()) {
    reply.reject(invalid_args(call, name));
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::string> text_arg(const Call& call, const char* name, const Reply& reply) {
  auto value = string_arg(call, name, reply);
  if (value && value->empty()) {
    reply.reject(invalid_args(call, name));
    return std::nullopt;
  }
  return value;
}

std::optional<long long> int_arg(const Call& call, const char* name, const Reply& reply) {
  const auto it = call.args.find(name);
  if (it == call.args.end() || !it->is_number_integer()) {
    reply.reject(invalid_args(call, name));
    return std::nullopt;
  }
  return it->get<long long>();
}

std::optional<std::string> optional_string(const Call& call, const char* name,
                                           std::string fallback, const Reply& reply) {
  const auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) return fallback;
  if (!it->is_string()) {
    reply.reject(invalid_args(call, name));
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::string> bytes_arg(const Call& call, const char* name, const Reply& reply) {
  const auto it = call.args.find(name);
  if (it == call.args.end() || !it->is_array()) {
    reply.reject(invalid_args(call, name));
    return std::nullopt;
  }
  std::string out;
  out.reserve(it->size());
  for (const auto& value : *it) {
    if (!value.is_number_integer() || value.get<long long>() < 0 || value.get<long long>() > 255) {
      reply.reject(invalid_args(call, name));
      return std::nullopt;
    }
    out.push_back(static_cast<char>(value.get<int>()));
  }
  return out;
}

nlohmann::json bytes_json(std::string_view bytes) {
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
  for (const unsigned char c : bytes) out.push_back(c);
  return out;
}

}  // namespace hx::fw::detail
