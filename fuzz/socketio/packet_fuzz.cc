// Engine.IO text frames as the client reads them: the open packet's fields, and for a
// message the socket.io packet (type, attachment count, namespace, ack id) and an event's
// name and arguments.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/socketio/json_values.h"
#include "socketio/packet.h"

namespace {

using hx::fuzz::all_finite;
using hx::fuzz::check;
using hx::fuzz::one_of;
using hx::sio::json;
using hx::sio::SioPacket;
using hx::sio::SioType;

// The values an event may hold in this target: enough for every seed, few enough that the
// value bound is reached by ordinary inputs too.
constexpr std::size_t kMaxValues = 64;

void open_packet(std::string_view text) {
  auto info = hx::sio::parse_open(text);
  const json j = json::parse(text, nullptr, false);
  if (!info) {
    check(one_of(info.error(), {"invalid Engine.IO open packet", "Engine.IO open packet without sid",
                                "Engine.IO open packet without ping settings"}),
          "open packet refusal outside its list", info.error());
    return;
  }
  check(j.is_object(), "open packet accepted that is not a JSON object");
  check(j.at("sid") == info->sid, "open packet sid differs from the JSON");
  const auto interval = info->ping_interval.count(), timeout = info->ping_timeout.count();
  check(interval >= 0 && timeout >= 0 &&
            j.at("pingInterval").get<std::uint64_t>() == std::uint64_t(interval) &&
            j.at("pingTimeout").get<std::uint64_t>() == std::uint64_t(timeout),
        "open packet ping settings differ from the JSON");
  // The client waits interval + timeout for the next ping: the sum must be a duration.
  check(interval <= std::numeric_limits<std::int64_t>::max() - timeout, "ping deadline overflows");
}

// The header written back the way a server writes it.
std::string write_packet(const SioPacket& p) {
  std::string s(1, static_cast<char>('0' + static_cast<int>(p.type)));
  if (p.type == SioType::BinaryEvent || p.type == SioType::BinaryAck) {
    s += std::to_string(p.attachments) + '-';
  }
  // The default namespace is written out only where the data would otherwise read as one.
  if (p.nsp != "/" || (!p.data.empty() && p.data[0] == '/')) {
    s += p.nsp;
    s += ',';
  }
  if (p.ack_id) s += std::to_string(*p.ack_id);
  s += p.data;
  return s;
}

void event(std::string_view data) {
  auto ev = hx::sio::decode_event(data, kMaxValues);
  if (!ev) {
    const std::string& e = ev.error();
    check(one_of(e, {"socket.io event without a name", "socket.io event with invalid JSON",
                     "socket.io event with invalid JSON: trailing characters",
                     "socket.io event with JSON with more than 64 values"}),
          "event refusal outside its list", e);
    return;
  }
  check(ev->args.is_array(), "event arguments are not a list");
  const json whole = json::parse(data, nullptr, false);
  check(whole.is_array() && !whole.empty() && whole[0] == ev->name, "event name differs from the JSON");
  check(json(whole.begin() + 1, whole.end()) == ev->args, "event arguments differ from the JSON");
  // An event of one argument goes out the way it came in.
  if (ev->args.size() == 1 && all_finite(ev->args)) {
    const std::string frame = hx::sio::encode_event_frame(ev->name, ev->args[0]);
    check(frame.starts_with("42"), "encoded event is not an event message");
    auto again = hx::sio::parse_sio(std::string_view(frame).substr(1));
    check(again.has_value() && again->type == SioType::Event && again->nsp == "/" && !again->ack_id,
          "encoded event does not read back as an event", frame);
    auto back = hx::sio::decode_event(again->data);
    check(back.has_value() && back->name == ev->name && back->args == ev->args,
          "encoded event does not decode to the same name and arguments", frame);
  }
}

void sio_packet(std::string_view text) {
  auto p = hx::sio::parse_sio(text);
  if (!p) {
    check(one_of(p.error(),
                 {"unknown socket.io packet type", "socket.io binary packet without attachment count",
                  "socket.io packet with a bad ack id"}),
          "packet refusal outside its list", p.error());
    return;
  }
  const bool binary = p->type == SioType::BinaryEvent || p->type == SioType::BinaryAck;
  check(binary || p->attachments == 0, "attachments counted on a packet that carries none");
  check(p->attachments < 1'000'000'000'000'000'000ull, "attachment count past its digit bound");
  check(!p->nsp.empty() && p->nsp[0] == '/' && p->nsp.find(',') == std::string_view::npos,
        "namespace that is not one");
  // The views point into the text.
  check(p->data.empty() ||
            (p->data.data() >= text.data() && p->data.data() + p->data.size() <= text.data() + text.size()),
        "packet data outside the text");
  const std::string written = write_packet(*p);
  auto again = hx::sio::parse_sio(written);
  check(again.has_value() && again->type == p->type && again->attachments == p->attachments &&
            again->nsp == p->nsp && again->ack_id == p->ack_id && again->data == p->data,
        "packet written back reads differently", written);

  switch (p->type) {
    case SioType::Event:
    case SioType::BinaryEvent:
    case SioType::Ack: event(p->data); break;
    case SioType::ConnectError:
      // Any text is a message; it must never throw.
      (void)hx::sio::connect_error_message(p->data);
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.empty()) return 0;
  const std::string_view rest = std::string_view(text).substr(1);
  // The client reads the first character as the Engine.IO type; ping, close and the others
  // carry nothing it decodes.
  if (text[0] == hx::sio::kEioOpen) open_packet(rest);
  if (text[0] == hx::sio::kEioMessage) sio_packet(rest);
  return 0;
}
