#pragma once
// The client side of WebSocket framing (RFC 6455, no extensions): frames written masked into
// one buffer, and a reader that takes the socket's bytes in large chunks and gives back
// every whole message and control frame they hold. Pure code, no I/O.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace hx::sio {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Appends one final frame carrying `payload`, masked with `key`.
void append_ws_frame(std::string& out, WsOpcode op, std::string_view payload, std::uint32_t key);
// The header of a final frame of `length` bytes masked with `key`; the payload follows it,
// masked by mask_ws_payload.
void append_ws_header(std::string& out, WsOpcode op, std::uint64_t length, std::uint32_t key);
// XORs `n` bytes at `data` with the key, as bytes `offset`.. of a frame's payload.
void mask_ws_payload(char* data, std::size_t n, std::uint32_t key, std::uint64_t offset);

// What the reader found next in the bytes it was given.
struct WsEvent {
  enum class Kind { NeedMore, Message, Ping, Pong, Close, Error } kind = Kind::NeedMore;
  bool binary = false;              // Message: a binary message rather than text
  std::string_view control;         // Ping, Pong, Close: the frame's payload
  boost::system::error_code error;  // Error: why the stream cannot go on
};

class WsReader {
 public:
  explicit WsReader(std::size_t max_message) : max_message_(max_message) {}

  // The free room after what has come: at least `n` bytes, and never less than a read's worth,
  // so the socket reads into all of it. commit() says how many came.
  std::span<char> space(std::size_t n);
  void commit(std::size_t n) { end_ += n; }

  // The next event in what has come. A message's bytes are moved into `message`; a control
  // frame's payload stays valid until the next call. After an Error every call gives it again.
  WsEvent next(std::string& message);

 private:
  bool header(WsEvent& ev);

  std::size_t max_message_;
  std::string buf_;  // bytes from the socket: [start_, end_) not yet parsed
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  // The frame being read.
  bool in_frame_ = false;
  WsOpcode op_ = WsOpcode::Text;
  bool fin_ = false;
  std::uint64_t left_ = 0;  // payload bytes still to come
  // The data message being put together (across continuation frames), and a control frame's.
  bool in_message_ = false;
  bool binary_ = false;
  std::string message_;
  std::string control_;
  boost::system::error_code failed_;
};

}  // namespace hx::sio
