/*
 * Writes one "runner.progress" socket.io frame by appending fixed JSON text, the chunk's Base64
 * and two escaped strings in key order, without building a JSON value for the chunk.
 */
#include "runner/progress.h"

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "runner/event_names.h"
#include "socketio/json_text.h"

namespace hx::runner {

std::string progress_frame(std::string_view task_id, std::string_view stream, std::string_view chunk) {
  std::string frame;
  frame.reserve(64 + chunk.size() / 3 * 4 + task_id.size() + stream.size());
  frame += R"(42[")";
  frame += PROGRESS_EVENT;
  frame += R"(",{"b64":")";
  // Base64 needs no escaping inside a JSON string.
  hx::base64_append(frame, chunk);
  frame += R"(","kind":"output","stream":)";
  // The stream and task_id go through the JSON writer so that any quotes or control characters in
  // them are escaped, unlike the Base64 text.
  hx::sio::append_json(frame, nlohmann::json(std::string(stream)));
  frame += R"(,"task_id":)";
  hx::sio::append_json(frame, nlohmann::json(std::string(task_id)));
  frame += "}]";
  return frame;
}

}  // namespace hx::runner
