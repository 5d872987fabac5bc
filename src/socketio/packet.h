#pragma once
// Engine.IO v4 and socket.io v5 packets as text: what the client reads and writes on the
// WebSocket. Pure functions; malformed input gives an error, never an exception.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace hx::sio {

using nlohmann::json;

// Engine.IO packet types (the first character of a text frame).
inline constexpr char kEioOpen = '0';
inline constexpr char kEioClose = '1';
inline constexpr char kEioPing = '2';
inline constexpr char kEioPong = '3';
inline constexpr char kEioMessage = '4';
inline constexpr char kEioUpgrade = '5';
inline constexpr char kEioNoop = '6';

// The open packet's fields that the client uses.
struct OpenInfo {
  std::string sid;
  std::chrono::milliseconds ping_interval{0};
  std::chrono::milliseconds ping_timeout{0};
  std::size_t max_payload = 0;
};
// `text` is the open packet without its leading '0'.
Result<OpenInfo> parse_open(std::string_view text);

enum class SioType {
  Connect = 0,
  Disconnect = 1,
  Event = 2,
  Ack = 3,
  ConnectError = 4,
  BinaryEvent = 5,
  BinaryAck = 6
};

// One socket.io packet; the views point into the parsed text.
struct SioPacket {
  SioType type = SioType::Event;
  std::size_t attachments = 0;
  std::string_view nsp = "/";
  std::optional<std::uint64_t> ack_id;
  std::string_view data;  // the JSON part, possibly empty
};
// `text` is an Engine.IO message's content (after the leading '4').
Result<SioPacket> parse_sio(std::string_view text);

// The JSON array of an EVENT or BINARY_EVENT, split into the name and the other arguments.
struct EventArgs {
  std::string name;
  json args = json::array();
};
// More than `max_values` JSON values (see parse_json) is an error.
Result<EventArgs> decode_event(std::string_view data, std::size_t max_values = SIZE_MAX);

// CONNECT_ERROR data: {"message": "..."} (or a bare string) to its text.
std::string connect_error_message(std::string_view data);

// "42[name,data]" as the Engine.IO message content plus its '4' prefix: the WebSocket frame.
// Invalid UTF-8 in strings is replaced rather than thrown on.
std::string encode_event_frame(std::string_view name, const json& data);
// "40" followed by the auth object (when it is a non-empty object).
std::string encode_connect_frame(const json& auth);
inline constexpr std::string_view kDisconnectFrame = "41";
inline constexpr std::string_view kPongFrame = "3";

}  // namespace hx::sio
