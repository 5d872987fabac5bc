// The WebSocket frame reader on a server's bytes: the first input byte picks how the rest is
// cut into reads, and the events must be the same as when it all comes in one read; no
// message passes the size bound, and every text message is valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fuzz/fuzz_check.h"
#include "platform/utf8.h"
#include "socketio/ws_frame.h"

namespace {

using hx::fuzz::check;
using hx::sio::WsEvent;
using hx::sio::WsReader;

// Small enough that ordinary inputs reach it.
constexpr std::size_t kMaxMessage = 256;

struct Seen {
  WsEvent::Kind kind;
  std::string data;
  bool binary;
  boost::system::error_code error;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> read_all(std::string_view bytes, std::size_t chunk) {
  WsReader reader(kMaxMessage);
  std::vector<Seen> seen;
  std::string message;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(chunk, bytes.size() - at);
    std::memcpy(reader.space(n).data(), bytes.data() + at, n);
    reader.commit(n);
    at += n;
    for (;;) {
      WsEvent ev = reader.next(message);
      if (ev.kind == WsEvent::Kind::NeedMore) break;
      if (ev.kind == WsEvent::Kind::Message) {
        check(message.size() <= kMaxMessage, "message over the bound", std::to_string(message.size()));
        check(ev.binary || hx::is_valid_utf8(message), "text message that is not UTF-8");
      } else if (ev.kind != WsEvent::Kind::Error) {
        check(ev.control.size() <= 125, "control payload over 125 bytes");
      }
      seen.push_back({ev.kind, ev.kind == WsEvent::Kind::Message ? message : std::string(ev.control),
                      ev.binary, ev.error});
      if (ev.kind == WsEvent::Kind::Error) {
        check(reader.next(message).kind == WsEvent::Kind::Error, "reader went on after an error");
        return seen;
      }
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{data[0]} % 17 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = read_all(bytes, bytes.size() + 1);
  const auto cut = read_all(bytes, chunk);
  check(whole == cut, "events depend on how the bytes are cut", fmt::format("reads of {}", chunk));
  return 0;
}
