// The native reading of a page's bridge message: the key, the command and its arguments.
// Raw texts, alone and after the view's key, must give either the access check's refusal or a
// request with object arguments; messages built from chosen parts must read back as those
// parts, and without the view's key as the refusal naming no command.
// Memory: a few parsed copies of one input (-rss_limit_mb=512).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/access.h"
#include "framework/bridge_script.h"
#include "fuzz_check.h"

namespace {

using hx::fuzz::check;

// A view's key has this form (new_bridge_key): 64 hex digits.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void read_raw(std::string_view message) {
  const auto request = hx::fw::read_bridge_message(message, kKey);
  // The reader's one refusal names no command: it read nothing past the key's place, or found
  // no object there.
  if (!request) {
    check(request.error() == hx::fw::access_refusal({}), "request.error() == hx::fw::access_refusal({})");
    return;
  }
  check(message.starts_with(kKey), "message.starts_with(kKey)");
  check(request->args.is_object(), "request->args.is_object()");
  check(request->refusal.empty() ||
            request->refusal == hx::fw::invalid_args_refusal(request->command, "not JSON"),
        "request->refusal.empty() || request->refusal == "
        "hx::fw::invalid_args_refusal(request->command, \"not JSON\")");
  // A message the reader admitted starts with the key, so none is admitted without one.
  const auto keyless = hx::fw::read_bridge_message(message, "");
  check(!keyless, "!keyless");
}

bool is_utf8_text(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

void read_built(FuzzedDataProvider& input) {
  const std::string command = input.ConsumeRandomLengthString(64);
  const std::string args_text = input.ConsumeRandomLengthString(512);
  const int key_choice = input.ConsumeIntegralInRange(0, 3);
  const bool args_as_value = input.ConsumeBool();
  if (!is_utf8_text(command) || !is_utf8_text(args_text)) return;

  std::string key(kKey);
  if (key_choice == 1) key.back() = 'e';
  if (key_choice == 2) key.pop_back();
  if (key_choice == 3) key.clear();
  nlohmann::json message = {{"c", command}};
  const auto parsed = nlohmann::json::parse(args_text, nullptr, false);
  if (args_as_value && !parsed.is_discarded() && !parsed.is_string()) {
    message["a"] = parsed;
  } else {
    message["a"] = args_text;
  }
  const auto request = hx::fw::read_bridge_message(key + message.dump(), kKey);
  if (key_choice != 0) {
    check(!request && request.error() == hx::fw::access_refusal({}),
          "!request && request.error() == hx::fw::access_refusal({})");
    return;
  }
  check(request.has_value() && request->command == command,
        "request.has_value() && request->command == command");
  // Lone surrogates escaped in the arguments' text read as U+FFFD, which the plain parse
  // refuses: no comparison there.
  if (args_text.find("\\u") != std::string::npos) return;
  if (parsed.is_discarded()) {
    check(request->refusal == hx::fw::invalid_args_refusal(command, "not JSON"),
          "request->refusal == hx::fw::invalid_args_refusal(command, \"not JSON\")");
    check(request->args == nlohmann::json::object(), "request->args == nlohmann::json::object()");
  } else {
    check(request->refusal.empty(), "request->refusal.empty()");
    check(request->args == (parsed.is_object() ? parsed : nlohmann::json::object()),
          "request->args == (parsed.is_object() ? parsed : nlohmann::json::object())");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] == '{' || data[0] == '[' || data[0] == '"') {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    read_raw(raw);
    read_raw(std::string(kKey) + std::string(raw));
    return 0;
  }
  FuzzedDataProvider input(data + 1, size - 1);
  read_built(input);
  return 0;
}
