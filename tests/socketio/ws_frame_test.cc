// WebSocket framing without a network: what the reader makes of a server's bytes however they
// are cut into reads, the refusals a real server never provokes, and the masked frames the
// client writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <boost/beast/websocket/error.hpp>

#include "socketio/ws_frame.h"

namespace hx::sio {
namespace {

using boost::beast::websocket::error;
using Kind = WsEvent::Kind;

// A frame's head with its length in the 64-bit form, whatever the length.
std::string head_64(unsigned first, std::uint64_t length) {
  // The second byte 127, with the mask bit clear, says an eight-byte length follows; no payload is
  // added here, so callers append it.
  std::string f{static_cast<char>(first), static_cast<char>(127)};
  // Shifts from 56 down to 0 write the most significant byte first: a length of 0xFFFF gives six
  // zero bytes and then 0xFF, 0xFF.
  for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>(length >> shift);
  return f;
}

// A frame as a server sends it (never masked); `first` is the whole first byte, so a test can
// set any flag or opcode.
std::string server_frame(unsigned first, const std::string& payload, bool long_form = false) {
  std::string f(1, static_cast<char>(first));
  const std::size_t n = payload.size();
  // A payload under 126 bytes has its length in the second byte itself; long_form forces the
  // 16-bit form even for a short payload, which is how the test builds a length that is not in its
  // shortest form ("abc" gives 126, 0, 3).
  if (n < 126 && !long_form) {
    f += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  } else {
    // Above 0xFFFF the whole head is rebuilt by head_64 from `first`, so the one byte already in f
    // is dropped.
    return head_64(first, n) + payload;
  }
  return f + payload;
}

// kFin is the top bit of the first byte; the opcodes below go in its low four bits, so a test ORs
// them together.
constexpr unsigned kFin = 0x80;
constexpr unsigned kText = 1, kBinary = 2, kCont = 0, kClose = 8, kPing = 9, kPong = 10;

// One event as the test sees it.
struct Seen {
  // Defaults for binary and error let the expected tables list only a kind and the data for
  // ordinary messages.
  Seen(Kind k, std::string d, bool b = false, boost::system::error_code e = {})
      : kind(k), data(std::move(d)), binary(b), error(e) {}
  Kind kind;
  std::string data;  // the message, or a control frame's payload
  bool binary;
  boost::system::error_code error;
  // Defaulted equality compares all four fields, so EXPECT_EQ on two vectors also catches a wrong
  // binary flag or error code.
  bool operator==(const Seen&) const = default;
};

// gtest uses this on a mismatch; it prints the data's size rather than the data, so a failing
// 70000-byte message does not flood the output.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "kind " << static_cast<int>(s.kind) << " size " << s.data.size() << " binary " << s.binary
            << " " << s.error.message();
}

// Feeds `bytes` in reads of `chunk` bytes and collects every event up to the end or an error.
std::vector<Seen> read_all(const std::string& bytes, std::size_t chunk, std::size_t max_message = 1u << 20) {
  // A fresh reader for every call, so no state carries over between chunk sizes or cases.
  WsReader reader(max_message);
  std::vector<Seen> seen;
  std::string message;
  for (std::size_t at = 0; at < bytes.size();) {
    // Only the last read can be shorter than chunk.
    const std::size_t n = std::min(chunk, bytes.size() - at);
    // The reader hands out room with space(n) and only sees the bytes after commit(n), the way a
    // socket read would fill its buffer.
    std::memcpy(reader.space(n).data(), bytes.data() + at, n);
    reader.commit(n);
    at += n;
    // One read can complete several frames, so events are drained until NeedMore says the rest has
    // not arrived yet.
    for (;;) {
      WsEvent ev = reader.next(message);
      if (ev.kind == Kind::NeedMore) break;
      // A finished message is delivered through the out-parameter, and any other event's bytes
      // through ev.control; either is copied into the Seen.
      seen.emplace_back(ev.kind, ev.kind == Kind::Message ? message : std::string(ev.control), ev.binary,
                        ev.error);
      // Collection stops at the first error, so each refusal case ends with exactly one Error
      // entry.
      if (ev.kind == Kind::Error) return seen;
    }
  }
  return seen;
}

TEST(SocketioWsReader, GivesTheSameEventsHoweverTheBytesAreCut) {
  // 70000 bytes is above 0xFFFF and so takes the 64-bit length form, while 300 takes the 16-bit
  // form.
  const std::string big(70000, 'x');
  const std::string mid(300, 'y');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Seen> want;
  };
  // In the fragmented case, Ping and Pong are reported as they arrive between fragments, and the
  // message appears only after its final continuation, with "ab", "cd" and "ef" joined.
  const Case cases[] = {
      {"several frames",
       server_frame(kFin | kText, "42[\"a\"]") + server_frame(kFin | kBinary, std::string("\x00\xff", 2)) +
           server_frame(kFin | kText, ""),
       {{Kind::Message, "42[\"a\"]"},
        {Kind::Message, std::string("\x00\xff", 2), true},
        {Kind::Message, ""}}},
      {"16- and 64-bit lengths",
       server_frame(kFin | kText, mid) + server_frame(kFin | kText, big),
       {{Kind::Message, mid}, {Kind::Message, big}}},
      {"control frames inside a fragmented message",
       server_frame(kText, "ab") + server_frame(kFin | kPing, "p") + server_frame(kCont, "cd") +
           server_frame(kFin | kPong, "") + server_frame(kFin | kCont, "ef"),
       {{Kind::Ping, "p"}, {Kind::Pong, ""}, {Kind::Message, "abcdef"}}},
      {"close with a status and a reason",
       server_frame(kFin | kText, "2") + server_frame(kFin | kClose,
                                                      "\x03\xe8"
                                                      "bye"),
       {{Kind::Message, "2"},
        {Kind::Close,
         "\x03\xe8"
         "bye"}}},
      {"multi-byte text",
       server_frame(kFin | kText, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
       {{Kind::Message, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}}},
  };
  for (const auto& c : cases) {
    // Reads of 1 byte cut every header between bytes, 3 and 7 cut at uneven offsets, and the whole
    // size delivers everything in one read.
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1000}, c.bytes.size()}) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk);
      EXPECT_EQ(read_all(c.bytes, chunk), c.want);
    }
  }
}

TEST(SocketioWsReader, RefusesWhatNoServerMaySend) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t max_message;
    error want;
  };
  // Both bound cases total 11 bytes against a bound of 10; in the fragmented one each fragment is
  // under the bound, so the reader must count the bytes already gathered. The masked frame is
  // given with an explicit length because it holds NUL bytes.
  const Case cases[] = {
      {"message over the bound", server_frame(kFin | kText, std::string(11, 'a')), 10,
       error::message_too_big},
      {"fragments over the bound", server_frame(kText, "abcdef") + server_frame(kFin | kCont, "ghijk"), 10,
       error::message_too_big},
      {"masked frame",
       std::string("\x81\x81\x00\x00\x00\x00"
                   "a",
                   7),
       100, error::bad_masked_frame},
      {"reserved bit", server_frame(kFin | 0x40 | kText, "a"), 100, error::bad_reserved_bits},
      {"unknown opcode", server_frame(kFin | 3, "a"), 100, error::bad_opcode},
      {"continuation without a start", server_frame(kFin | kCont, "a"), 100, error::bad_continuation},
      {"new message inside a fragmented one", server_frame(kText, "a") + server_frame(kFin | kText, "b"), 100,
       error::bad_data_frame},
      {"fragmented control frame", server_frame(kPing, "a"), 100, error::bad_control_fragment},
      {"control frame over 125 bytes", server_frame(kFin | kPing, std::string(126, 'a')), 1000,
       error::bad_control_size},
      {"length not in its shortest form", server_frame(kFin | kText, "abc", true), 100, error::bad_size},
      {"64-bit length that fits in 16 bits", head_64(kFin | kBinary, 0xFFFF) + std::string(0xFFFF, 'a'),
       1u << 20, error::bad_size},
      {"64-bit length with the top bit set", head_64(kFin | kBinary, (std::uint64_t{1} << 63) | 3) + "abc",
       1u << 20, error::bad_size},
      {"close of one byte", server_frame(kFin | kClose, "\x03"), 100, error::bad_close_size},
      {"close reason not UTF-8", server_frame(kFin | kClose, "\x03\xe8\xff"), 100, error::bad_close_payload},
      {"text not UTF-8", server_frame(kFin | kText, "a\xc0\xafz"), 100, error::bad_frame_payload},
      {"text with a surrogate", server_frame(kFin | kText, "\xed\xa0\x80"), 100, error::bad_frame_payload},
      {"text split inside a character", server_frame(kText, "\xc3") + server_frame(kFin | kCont, "x"), 100,
       error::bad_frame_payload},
  };
  for (const auto& c : cases) {
    // One-byte reads and a single whole read are enough to show that the refusal does not depend
    // on where the reads are cut.
    for (std::size_t chunk : {std::size_t{1}, c.bytes.size()}) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads of " << chunk);
      auto seen = read_all(c.bytes, chunk, c.max_message);
      // This is asserted first because back() on an empty vector is undefined.
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().kind, Kind::Error);
      EXPECT_EQ(seen.back().error, c.want) << seen.back().error.message();
    }
  }
}

// After the bad opcode the next call repeats the same error instead of going on to the well-formed
// "fine" frame behind it, and no message is written.
TEST(SocketioWsReader, KeepsRefusingAfterAnError) {
  WsReader reader(100);
  const std::string bytes = server_frame(kFin | 3, "a") + server_frame(kFin | kText, "fine");
  // Everything goes in at once, so the good frame is already in the buffer when the second next()
  // is called.
  std::memcpy(reader.space(bytes.size()).data(), bytes.data(), bytes.size());
  reader.commit(bytes.size());
  std::string message;
  EXPECT_EQ(reader.next(message).error, error::bad_opcode);
  EXPECT_EQ(reader.next(message).error, error::bad_opcode);
  EXPECT_TRUE(message.empty());
}

TEST(SocketioWsFrames, WritesMaskedFramesAServerCanRead) {
  const std::uint32_t key = 0x44332211;  // bytes 11 22 33 44 in memory on this machine
  unsigned char key_bytes[4];
  // The key's bytes are taken in memory order, the order in which they should follow the head and
  // in which the mask cycles over the payload.
  std::memcpy(key_bytes, &key, 4);
  struct Case {
    std::size_t size;
    std::string head;  // the bytes before the mask key
  };
  // The sizes straddle the length forms: 125 is the last short length, 126 and 65535 are the ends
  // of the 16-bit form, and 65536 is the first 64-bit length; the second byte of each head has the
  // mask bit set.
  const Case cases[] = {
      {0, std::string("\x81\x80", 2)},
      {125, std::string("\x81\xfd", 2)},
      {126, std::string("\x81\xfe\x00\x7e", 4)},
      {65535, std::string("\x81\xfe\xff\xff", 4)},
      {65536, std::string("\x81\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string payload(c.size, '\0');
    // Letters from a to z repeating make a misplaced byte show up as a wrong value.
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<char>('a' + i % 26);
    // The "before" prefix checks that the frame is appended rather than written over the string;
    // the offsets of 6 below skip it.
    std::string out = "before";
    append_ws_frame(out, WsOpcode::Text, payload, key);
    // Prefix, head, four key bytes and payload: for 126 bytes this is 6 + 4 + 4 + 126 = 140.
    ASSERT_EQ(out.size(), 6 + c.head.size() + 4 + c.size);
    EXPECT_EQ(out.substr(6, c.head.size()), c.head);
    EXPECT_EQ(std::memcmp(out.data() + 6 + c.head.size(), key_bytes, 4), 0);
    const char* body = out.data() + 6 + c.head.size() + 4;
    for (std::size_t i = 0; i < c.size; ++i) {
      // XOR with key byte i % 4 undoes the mask, so each byte must come back as the payload byte.
      ASSERT_EQ(static_cast<char>(body[i] ^ key_bytes[i % 4]), payload[i]) << "byte " << i;
    }
    // Masked in pieces at any offsets, as a large message is written, the bytes are the same.
    std::string pieces = payload;
    // Pieces of 1, 3, 7, 15 and more bytes start at offsets 0, 1, 4, 11, 26; passing the offset
    // lets the mask resume at key byte (at % 4) rather than at key byte 0.
    for (std::size_t at = 0, step = 1; at < c.size; at += step, step = step * 2 + 1) {
      // min trims the last piece to what is left of the payload.
      mask_ws_payload(pieces.data() + at, std::min(step, c.size - at), key, at);
    }
    // Masking in pieces must give the same bytes as the frame masked in one pass.
    EXPECT_EQ(pieces, std::string(body, c.size));
  }
}

}  // namespace
}  // namespace hx::sio
