/*
 * Holds the table that ties each service event name to its handler and its delivery, and turns an
 * incoming payload into the JSON request that the handlers take. Rows marked detached (run_code,
 * run_command, write_file, edit_file) run as tasks of their own, so a write or an edit waiting at
 * its approval gate does not hold back the events behind it.
 */
#include "runner/events.h"

namespace hx::runner {

// The size must match the number of rows: with fewer initialisers the trailing rows would be left
// with an empty name and an empty handler, so adding a row means raising 21 here and in events.h.
const std::array<RunnerEvent, 21> RUNNER_EVENTS = {{
    {"runner.result_ack", handle_result_ack, Delivery::in_order},
    {"runner.run_code", handle_run_code, Delivery::detached},
    {"runner.run_command", handle_run_command, Delivery::detached},
    {"runner.read_file", handle_read_file, Delivery::in_order},
    {"runner.list_dir", handle_list_dir, Delivery::in_order},
    {"runner.glob", handle_glob, Delivery::in_order},
    {"runner.grep", handle_grep, Delivery::in_order},
    {"runner.materialize", handle_materialize, Delivery::in_order},
    {"runner.git", handle_git, Delivery::in_order},
    {"runner.fs.read_bytes", handle_read_bytes, Delivery::in_order},
    {"runner.fs.write_bytes", handle_write_bytes, Delivery::in_order},
    {"runner.write_file", handle_write_file, Delivery::detached},
    {"runner.edit_file", handle_edit_file, Delivery::detached},
    {"runner.term.open", handle_term_open, Delivery::in_order},
    {"runner.term.input", handle_term_input, Delivery::in_order},
    {"runner.term.resize", handle_term_resize, Delivery::in_order},
    {"runner.term.close", handle_term_close, Delivery::in_order},
    {"runner.term.attach", handle_term_attach, Delivery::in_order},
    {"runner.browse", handle_browse, Delivery::in_order},
    {"runner.approve", handle_approve_event, Delivery::in_order},
    {"runner.kill", handle_kill_event, Delivery::in_order},
}};

nlohmann::json payload_to_value(const hx::sio::Payload& payload) {
  // A binary payload, a non-array or an empty argument list gives null, and the file handlers
  // return at once on a null request.
  if (payload.binary || !payload.args.is_array() || payload.args.empty()) return nullptr;
  const auto& first = payload.args.front();
  // A first argument that is not a string, such as an object, is passed on as it is.
  if (!first.is_string()) return first;
  // A request sent as JSON text is read as the value it spells.
  auto value = nlohmann::json::parse(first.get_ref<const std::string&>(), nullptr, false);
  // Parsing with exceptions off yields a discarded value on bad text; for example, the string "not
  // json" becomes null, while the string {"path":"a"} becomes that object.
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

}  // namespace hx::runner
