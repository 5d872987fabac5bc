// The runner's readers of a task's payload, from the socket.io arguments to the typed values
// the handlers use: each reader against a plain lookup of the same key, the bounded values
// within their bounds, refusals only in the readers' own words, and the approval request's
// payload built from the request's own texts.
// Memory: the parsed payload and a few copies of its texts (-rss_limit_mb=512).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "runner/approval.h"
#include "runner/child.h"
#include "runner/events.h"
#include "runner/git.h"
#include "runner/request.h"
#include "runner/terminal.h"

namespace {

using hx::fuzz::check;

using nlohmann::json;

// The keys the task handlers read.
constexpr std::array<const char*, 26> kKeys = {
    "task_id", "path",    "content", "old_string", "new_string", "replace_all", "offset",  "limit",
    "raw",     "pattern", "flags",   "glob",       "command",    "code",        "network", "timeout_seconds",
    "term_id", "rows",    "cols",    "data",       "sha",        "op",          "files",   "approved",
    "req_id",  "root"};

// Gives null both when the request is not an object and when the key is absent, so every check
// below treats those two cases alike; the pointer refers into `request` and is valid only while it
// lives.
const json* lookup(const json& request, const char* key) {
  if (!request.is_object() || !request.contains(key)) return nullptr;
  return &request.at(key);
}

// Each typed reader is held to what the raw value's JSON type says: a key holding the string "5"
// must give opt_text "5", text "5", no integer from opt_int or opt_uint, and flag false.
void check_key(const json& request, const char* key) {
  using namespace hx::runner;
  const json* v = lookup(request, key);
  const bool is_text = v != nullptr && v->is_string();
  check(opt_text(request, key).has_value() == is_text, "opt_text(request, key).has_value() == is_text");
  check(text(request, key) == (is_text ? v->get<std::string>() : std::string()),
        "text(request, key) == (is_text ? v->get<std::string>() : std::string())");
  if (is_text)
    check(*opt_text(request, key) == v->get<std::string>(),
          "*opt_text(request, key) == v->get<std::string>()");

  // Only a boolean true makes flag true; a missing key, false, or the string "true" all give
  // false.
  const bool is_bool = v != nullptr && v->is_boolean();
  check(opt_bool(request, key).has_value() == is_bool, "opt_bool(request, key).has_value() == is_bool");
  check(flag(request, key) == (is_bool && v->get<bool>()),
        "flag(request, key) == (is_bool && v->get<bool>())");

  const auto i = opt_int(request, key);
  const auto u = opt_uint(request, key);
  // Only JSON integers reach the integer readers, so a float such as 3.0 or a numeric string gives
  // neither reader a value.
  if (v == nullptr || !v->is_number_integer()) {
    check(!i && !u, "!i && !u");
  } else if (v->is_number_unsigned()) {
    const auto value = v->get<std::uint64_t>();
    check(u == value, "u == value");
    check(i.has_value() == (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())),
          "i.has_value() == (value <= static_cast<std::uint64_t>( "
          "std::numeric_limits<std::int64_t>::max()))");
    if (i) check(static_cast<std::uint64_t>(*i) == value, "static_cast<std::uint64_t>(*i) == value");
  } else {
    // Stored signed: opt_int always reads it, and opt_uint must refuse exactly the negative
    // values, for example -1.
    const auto value = v->get<std::int64_t>();
    check(i == value, "i == value");
    check(u.has_value() == (value >= 0), "u.has_value() == (value >= 0)");
    if (u) check(static_cast<std::int64_t>(*u) == value, "static_cast<std::int64_t>(*u) == value");
  }
  check((opt_array(request, key) != nullptr) == (v != nullptr && v->is_array()),
        "(opt_array(request, key) != nullptr) == (v != nullptr && v->is_array())");
  check((opt_object(request, key) != nullptr) == (v != nullptr && v->is_object()),
        "(opt_object(request, key) != nullptr) == (v != nullptr && v->is_object())");

  // A refusal is expected only for a text holding a NUL byte; numbers, arrays and texts without
  // NUL are never refused, and the wording must name the key.
  const auto refusal = nul_refusal(request, key);
  const bool has_nul = is_text && v->get_ref<const std::string&>().find('\0') != std::string::npos;
  check(refusal.has_value() == has_nul, "refusal.has_value() == has_nul");
  if (refusal)
    check(*refusal == "invalid " + std::string(key) + ": contains a NUL byte",
          "*refusal == \"invalid \" + std::string(key) + \": contains a NUL byte\"");
}

// The bounded readers must stay in range whatever the payload holds, and must fall back to their
// default when the key cannot be read as the kind they accept, for example a timeout_seconds of -5
// or "30".
void check_bounds(const json& request) {
  using namespace hx::runner;
  const auto timeout = read_timeout_secs(request);
  check(timeout >= 1 && timeout <= TIMEOUT_MAX_SECS, "timeout >= 1 && timeout <= TIMEOUT_MAX_SECS");
  if (!opt_uint(request, "timeout_seconds"))
    check(timeout == TIMEOUT_DEFAULT_SECS, "timeout == TIMEOUT_DEFAULT_SECS");

  const auto limit = git_log_limit(request);
  check(limit >= 1 && limit <= GIT_LOG_MAX_LIMIT, "limit >= 1 && limit <= GIT_LOG_MAX_LIMIT");
  // The limit counts as given when either integer reader reads it, so only a non-integer or
  // missing limit must give the default.
  if (!opt_int(request, "limit") && !opt_uint(request, "limit")) {
    check(limit == GIT_LOG_DEFAULT_LIMIT, "limit == GIT_LOG_DEFAULT_LIMIT");
  }
  if (!opt_uint(request, "rows")) {
    check(terminal_dimension(request, "rows", TERMINAL_DEFAULT_ROWS) == TERMINAL_DEFAULT_ROWS,
          "terminal_dimension(request, \"rows\", TERMINAL_DEFAULT_ROWS) == TERMINAL_DEFAULT_ROWS");
  }
}

// For each of the three gate kinds, the approval payload must hold exactly three keys, and its
// task_id must match the request's own.
void check_approval(const json& request) {
  using hx::runner::GateKind;
  for (const GateKind kind : {GateKind::command, GateKind::code, GateKind::file}) {
    const json payload = hx::runner::approval_request_payload(request, kind);
    check(payload.is_object() && payload.size() == 3, "payload.is_object() && payload.size() == 3");
    check(payload.at("task_id") == hx::runner::task_id_of(request),
          "payload.at(\"task_id\") == hx::runner::task_id_of(request)");
    const std::string& kind_text = payload.at("kind").get_ref<const std::string&>();
    const std::string& code = payload.at("code").get_ref<const std::string&>();
    const std::string gated = hx::runner::gated_text(request, kind);
    // Command kinds depend on the network flag, code passes its gated text through unchanged, and
    // file gates no text but must show a code that begins with the request's path.
    switch (kind) {
      case GateKind::command:
        check(kind_text == (hx::runner::flag(request, "network") ? "command-network" : "command"),
              "kind_text == (hx::runner::flag(request, \"network\") ? \"command-network\" : "
              "\"command\")");
        check(code == gated, "code == gated");
        break;
      case GateKind::code:
        check(kind_text == "code" && code == gated, "kind_text == \"code\" && code == gated");
        break;
      case GateKind::file:
        check(kind_text == "file" && gated.empty(), "kind_text == \"file\" && gated.empty()");
        check(code.starts_with(hx::runner::text(request, "path")),
              "code.starts_with(hx::runner::text(request, \"path\"))");
        break;
    }
    // The filter's normal form is stable: normalising twice changes nothing.
    const std::string normal = hx::runner::normalize_command(gated);
    check(hx::runner::normalize_command(normal) == normal, "hx::runner::normalize_command(normal) == normal");
  }
}

// The readers take the request by const reference, so the three groups of checks can run in any
// order over the same value.
void check_request(const json& request) {
  for (const char* key : kKeys) check_key(request, key);
  check_bounds(request);
  check_approval(request);
}

}  // namespace

// Each input is tried twice: as one string argument, and, when it parses as a JSON array, as the
// argument list itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The service sends a request as a JSON value, or as one JSON text inside a string.
  hx::sio::Payload as_text;
  // Arbitrary bytes wrapped in one string must still yield a value on which every reader holds its
  // rules.
  as_text.args = json::array({text});
  check_request(hx::runner::payload_to_value(as_text));

  // Parsing with exceptions off turns malformed JSON into a discarded value, which is not an
  // array, so the second form is skipped.
  const json args = json::parse(text, nullptr, false);
  if (args.is_array()) {
    hx::sio::Payload as_values;
    as_values.args = args;
    const json request = hx::runner::payload_to_value(as_values);
    check_request(request);
    // The first argument is the request; a text is read as the JSON it spells.
    json expected = nullptr;
    if (!args.empty() && !args.front().is_string()) expected = args.front();
    if (!args.empty() && args.front().is_string()) {
      auto spelled = json::parse(args.front().get<std::string>(), nullptr, false);
      if (!spelled.is_discarded()) expected = std::move(spelled);
    }
    check(request == expected, "request == expected");
  }
  return 0;
}
