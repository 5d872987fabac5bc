#include "socketio/packet.h"

#include <charconv>

#include "socketio/json_text.h"

namespace hx::sio {

namespace {

// More digits than any real count or id: anything longer is treated as malformed.
constexpr std::size_t kMaxDigits = 18;

constexpr std::uint64_t kMaxTimerMs = 2'147'483'647;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint64_t> read_number(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  if (n == 0 || n > kMaxDigits) return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(s.data(), s.data() + n, value);
  s.remove_prefix(n);
  return value;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Result<OpenInfo> parse_open(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("invalid Engine.IO open packet");
  OpenInfo info;
  auto sid = j.find("sid");
  auto interval = j.find("pingInterval");
  auto timeout = j.find("pingTimeout");
  if (sid == j.end() || !sid->is_string()) return fail("Engine.IO open packet without sid");
  // A timer's reach (2^31 - 1 ms, as the server's runtime has it) bounds each setting, so the
  // client's wait for a ping (interval + timeout) is always a duration it can hold.
  const auto timer_value = [&](json::iterator it) {
    return it != j.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= kMaxTimerMs;
  };
  if (!timer_value(interval) || !timer_value(timeout)) {
    return fail("Engine.IO open packet without ping settings");
  }
  info.sid = sid->get<std::string>();
  info.ping_interval = std::chrono::milliseconds(interval->get<std::uint64_t>());
  info.ping_timeout = std::chrono::milliseconds(timeout->get<std::uint64_t>());
  if (auto mp = j.find("maxPayload"); mp != j.end() && mp->is_number_unsigned()) {
    info.max_payload = mp->get<std::size_t>();
  }
  return info;
}

Result<SioPacket> parse_sio(std::string_view s) {
  SioPacket p;
  if (s.empty() || s[0] < '0' || s[0] > '6') return fail("unknown socket.io packet type");
  p.type = static_cast<SioType>(s[0] - '0');
  s.remove_prefix(1);
  if (p.type == SioType::BinaryEvent || p.type == SioType::BinaryAck) {
    auto n = read_number(s);
    if (!n || s.empty() || s[0] != '-') return fail("socket.io binary packet without attachment count");
    s.remove_prefix(1);
    p.attachments = static_cast<std::size_t>(*n);
  }
  if (!s.empty() && s[0] == '/') {
    auto comma = s.find(',');
    p.nsp = s.substr(0, comma);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
  }
  if (!s.empty() && is_digit(s[0])) {
    auto id = read_number(s);
    if (!id) return fail("socket.io packet with a bad ack id");
    p.ack_id = *id;
  }
  p.data = s;
  return p;
}

Result<EventArgs> decode_event(std::string_view data, std::size_t max_values) {
  EventArgs ev;
  if (parse_event_json(data, ev.name, ev.args, max_values)) return ev;
  // Not an event: the whole parse says why (parse_event_json takes every array that starts
  // with a name).
  auto parsed = parse_json(data, max_values);
  if (!parsed) return fail("socket.io event with " + parsed.error());
  return fail("socket.io event without a name");
}

std::string connect_error_message(std::string_view data) {
  json j = json::parse(data, nullptr, false);
  if (j.is_object()) {
    if (auto m = j.find("message"); m != j.end() && m->is_string()) return m->get<std::string>();
  }
  if (j.is_string()) return j.get<std::string>();
  if (data.empty()) return "connection refused by the server";
  return std::string(data);
}

std::string encode_event_frame(std::string_view name, const json& data) {
  std::string frame;
  // Room for a small event's whole text: it is built without growing.
  frame.reserve(64 + name.size());
  frame += "42[";
  append_json_string(frame, name);
  frame += ',';
  append_json(frame, data);
  frame += ']';
  return frame;
}

std::string encode_connect_frame(const json& auth) {
  std::string frame = "40";
  if (auth.is_object() && !auth.empty()) frame += dump(auth);
  return frame;
}

}  // namespace hx::sio
