#pragma once
// The "runner.progress" output event of one chunk of a child's output, written straight into
// its socket.io frame: a command's output is thousands of these, and building each as a JSON
// value first only to write it out again cost more than the rest of its way to the service.
#include <string>
#include <string_view>

namespace hx::runner {

// The frame of "runner.progress" {b64: the chunk in Base64, kind: "output", stream, task_id},
// the same text hx::sio::encode_event_frame writes for that value.
std::string progress_frame(std::string_view task_id, std::string_view stream, std::string_view chunk);

}  // namespace hx::runner
