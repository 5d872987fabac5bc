/*
 * Writes masked client frames into a caller's string and parses server frames out of a reused byte
 * buffer. The caller takes room from space(), reads into it, reports the count with commit(), then
 * calls next() until it gives NeedMore. header() checks and consumes one frame header and sets the
 * per-frame fields that next() drains payload against. The first error is kept in failed_ and
 * returned on every later call.
 */
#include "socketio/ws_frame.h"

#include <algorithm>
#include <cstring>

#include <boost/beast/websocket/error.hpp>

#include "platform/utf8.h"

namespace hx::sio {

namespace {

using boost::beast::websocket::error;

// Bytes read from the socket at a time: a burst of small messages comes in a few reads.
constexpr std::size_t kReadChunk = 64u << 10;
// Control frames carry at most 125 payload bytes, the most the 7-bit length form holds.
constexpr std::size_t kMaxControl = 125;

bool is_control(WsOpcode op) { return static_cast<std::uint8_t>(op) >= 8; }

bool known(std::uint8_t op) { return op <= 2 || (op >= 8 && op <= 10); }

}  // namespace

void append_ws_header(std::string& out, WsOpcode op, std::uint64_t length, std::uint32_t key) {
  char head[14];
  std::size_t n = 0;
  head[n++] = static_cast<char>(0x80 | static_cast<std::uint8_t>(op));
  // The length takes its shortest form: 7 bits below 126, then 126 plus 16 bits, else 127 plus 64
  // bits big-endian, so 300 becomes 0xFE 0x01 0x2C.
  if (length < 126) {
    head[n++] = static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    head[n++] = static_cast<char>(0x80 | 126);
    head[n++] = static_cast<char>(length >> 8);
    head[n++] = static_cast<char>(length);
  } else {
    head[n++] = static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) head[n++] = static_cast<char>(length >> shift);
  }
  // The key goes on the wire in the order mask_ws_payload applies its bytes.
  std::memcpy(head + n, &key, 4);
  n += 4;
  out.append(head, n);
}

void mask_ws_payload(char* data, std::size_t n, std::uint32_t key, std::uint64_t offset) {
  unsigned char k[4];
  std::memcpy(k, &key, 4);
  // Turn the key so that its first byte meets data[0].
  unsigned char turned[8];
  // With offset 6 the first data byte takes k[2], so turned is k2 k3 k0 k1 k2 k3 k0 k1, and one
  // 64-bit XOR masks eight bytes.
  for (std::size_t i = 0; i < 8; ++i) turned[i] = k[(offset + i) % 4];
  std::uint64_t wide;
  std::memcpy(&wide, turned, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    v ^= wide;
    std::memcpy(data + i, &v, 8);
  }
  // The tail starts at a multiple of 8, so turned[i % 8] keeps the same key phase as the wide
  // loop.
  for (; i < n; ++i) data[i] = static_cast<char>(data[i] ^ turned[i % 8]);
}

void append_ws_frame(std::string& out, WsOpcode op, std::string_view payload, std::uint32_t key) {
  append_ws_header(out, op, payload.size(), key);
  const std::size_t at = out.size();
  out.append(payload);
  mask_ws_payload(out.data() + at, payload.size(), key, 0);
}

std::span<char> WsReader::space(std::size_t n) {
  // What is left unparsed is less than a frame header: move it to the front.
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  n = std::max(n, kReadChunk);
  if (buf_.size() < end_ + n) buf_.resize(end_ + n);
  return {buf_.data() + end_, buf_.size() - end_};
}

bool WsReader::header(WsEvent& ev) {
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + start_);
  const std::size_t have = end_ - start_;
  // With too few bytes for a header, false asks for more and nothing is consumed.
  if (have < 2) return false;
  const bool fin = (p[0] & 0x80) != 0;
  const std::uint8_t op = p[0] & 0x0F;
  const auto fail = [&](error e) {
    failed_ = e;
    ev.kind = WsEvent::Kind::Error;
    ev.error = failed_;
    return true;
  };
  // No extension is negotiated, so no reserved bit may be set.
  if ((p[0] & 0x70) != 0) return fail(error::bad_reserved_bits);
  if (!known(op)) return fail(error::bad_opcode);
  // A server never masks what it sends.
  if ((p[1] & 0x80) != 0) return fail(error::bad_masked_frame);
  std::uint64_t len = p[1] & 0x7F;
  std::size_t size = 2;
  if (len == 126) {
    if (have < 4) return false;
    len = (std::uint64_t{p[2]} << 8) | p[3];
    // Lengths must use their shortest encoding, so a 16-bit length under 126, or a 64-bit one up
    // to 65535 or with the top bit set, is bad_size.
    if (len < 126) return fail(error::bad_size);
    size = 4;
  } else if (len == 127) {
    if (have < 10) return false;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
    if (len <= 0xFFFF || (len >> 63) != 0) return fail(error::bad_size);
    size = 10;
  }
  const auto opcode = static_cast<WsOpcode>(op);
  if (is_control(opcode)) {
    if (!fin) return fail(error::bad_control_fragment);
    if (len > kMaxControl) return fail(error::bad_control_size);
    // A close payload is either empty or starts with a two-byte status code, so a single byte is
    // malformed.
    if (opcode == WsOpcode::Close && len == 1) return fail(error::bad_close_size);
    // A control frame can come between data fragments; it fills control_ and leaves message_ as it
    // was.
    control_.clear();
  } else if (opcode == WsOpcode::Continuation) {
    if (!in_message_) return fail(error::bad_continuation);
  } else {
    if (in_message_) return fail(error::bad_data_frame);
    in_message_ = true;
    binary_ = opcode == WsOpcode::Binary;
    message_.clear();
  }
  if (!is_control(opcode)) {
    // Written as a subtraction so that message_.size() + len cannot overflow; the limit covers the
    // total across all fragments.
    if (len > max_message_ || message_.size() > max_message_ - len) {
      return fail(error::message_too_big);
    }
    message_.reserve(message_.size() + static_cast<std::size_t>(len));
  }
  start_ += size;
  in_frame_ = true;
  op_ = opcode;
  fin_ = fin;
  left_ = len;
  return true;
}

WsEvent WsReader::next(std::string& message) {
  WsEvent ev;
  if (failed_) {
    ev.kind = WsEvent::Kind::Error;
    ev.error = failed_;
    return ev;
  }
  for (;;) {
    if (!in_frame_) {
      if (!header(ev)) break;
      if (ev.kind == WsEvent::Kind::Error) return ev;
    }
    std::string& into = is_control(op_) ? control_ : message_;
    // Payload may span several reads, so this takes what is present and leaves left_ counting the
    // rest.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, end_ - start_));
    into.append(buf_.data() + start_, take);
    start_ += take;
    left_ -= take;
    if (left_ > 0) break;
    in_frame_ = false;
    switch (op_) {
      case WsOpcode::Ping: ev.kind = WsEvent::Kind::Ping; break;
      case WsOpcode::Pong: ev.kind = WsEvent::Kind::Pong; break;
      case WsOpcode::Close:
        ev.kind = WsEvent::Kind::Close;
        // The reason after the status code must be text.
        if (control_.size() > 2 && !hx::is_valid_utf8(std::string_view(control_).substr(2))) {
          failed_ = error::bad_close_payload;
          ev.kind = WsEvent::Kind::Error;
          ev.error = failed_;
          return ev;
        }
        break;
      default:
        // For a non-final data fragment, go on to the next frame header within the same call.
        if (!fin_) continue;
        in_message_ = false;
        if (!binary_ && !hx::is_valid_utf8(message_)) {
          failed_ = error::bad_frame_payload;
          ev.kind = WsEvent::Kind::Error;
          ev.error = failed_;
          return ev;
        }
        ev.kind = WsEvent::Kind::Message;
        ev.binary = binary_;
        // Swap hands over the buffer without a copy; the clear drops whatever the caller's string
        // held.
        message.swap(message_);
        message_.clear();
        return ev;
    }
    // The view points into control_, which the next control frame's header clears.
    ev.control = control_;
    return ev;
  }
  // Once everything is parsed, rewinding to zero lets the next space() skip its memmove.
  if (start_ == end_) start_ = end_ = 0;
  ev.kind = WsEvent::Kind::NeedMore;
  return ev;
}

}  // namespace hx::sio
