#pragma once
// The 21 service events and how each one runs.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runner/handlers.h"
#include "socketio/client.h"

namespace hx::runner {

enum class Delivery {
  in_order,  // the connection awaits the handler before it takes the next event
  detached,  // the handler runs as a task of its own; the next event follows at once
};

struct RunnerEvent {
  std::string_view name;
  Handler handler;
  Delivery delivery;
};

extern const std::array<RunnerEvent, 21> RUNNER_EVENTS;

// The first argument of a text payload (null when there is none); a JSON text given as a string
// argument is parsed (null when it is no JSON); a binary payload gives null.
nlohmann::json payload_to_value(const hx::sio::Payload& payload);

}  // namespace hx::runner
