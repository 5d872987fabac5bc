#include "runner/progress.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "socketio/packet.h"

namespace hx::runner {
namespace {

using nlohmann::json;

// The frame written straight from the bytes is the one the client would write for the same
// event as a JSON value, whatever the bytes and the task id hold.
TEST(ProgressFrame, IsTheEventsOwnFrame) {
  const std::string binary("\0\x01\xFF\xFE\x7F", 5);
  struct Case {
    std::string task_id;
    const char* stream;
    std::string chunk;
  };
  const Case cases[] = {
      {"t1", "stdout", "hello\n"},
      {"t2", "stderr", ""},
      {"t3", "stdout", binary},
      {"t\"4\\\n", "stdout", "ab"},                // a task id that JSON must escape
      {"t\xC3\xA9\xE2\x82\xAC", "stderr", "abc"},  // and one beyond ASCII
      {"t\xFF", "stdout", "x"},                    // and invalid UTF-8, replaced as the client does
      {"t7", "stdout", std::string(8192, 'q')},
  };
  for (const auto& c : cases) {
    const json event{{"b64", hx::base64_encode(c.chunk)},
                     {"kind", "output"},
                     {"stream", c.stream},
                     {"task_id", c.task_id}};
    EXPECT_EQ(progress_frame(c.task_id, c.stream, c.chunk),
              hx::sio::encode_event_frame("runner.progress", event))
        << c.task_id;
  }
}

}  // namespace
}  // namespace hx::runner
