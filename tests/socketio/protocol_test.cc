// Address parsing, packet parsing/encoding and the reconnection back-off, without a network.
#include <gtest/gtest.h>

#include "socketio/backoff.h"
#include "socketio/packet.h"
#include "socketio/url.h"

namespace hx::sio {
namespace {

using namespace std::chrono_literals;

struct EndpointCase {
  const char* url;
  bool tls;
  const char* host;
  int port;
  const char* host_header;
  const char* target;
};

// Scheme matching ignores case, and http/ws default to port 80 while https/wss default to 443. The
// address's own query comes before EIO=4&transport=websocket, and a bare or "/" path becomes
// /socket.io/. The fragment and user info are dropped, and IPv6 brackets are stripped from host
// but kept in host_header. The port appears in host_header only when it differs from the scheme's
// default.
TEST(SocketioEndpoint, ParsesTheFourSchemes) {
  const EndpointCase cases[] = {
      {"http://example.org/", false, "example.org", 80, "example.org",
       "/socket.io/?EIO=4&transport=websocket"},
      {"ws://example.org", false, "example.org", 80, "example.org", "/socket.io/?EIO=4&transport=websocket"},
      {"https://example.org:8443/?a=1&b=2", true, "example.org", 8443, "example.org:8443",
       "/socket.io/?a=1&b=2&EIO=4&transport=websocket"},
      {"WSS://Example.org:443", true, "Example.org", 443, "Example.org",
       "/socket.io/?EIO=4&transport=websocket"},
      {"http://127.0.0.1:3000/custom/path/?x=y#frag", false, "127.0.0.1", 3000, "127.0.0.1:3000",
       "/custom/path/?x=y&EIO=4&transport=websocket"},
      {"https://user:pw@[::1]:9000/", true, "::1", 9000, "[::1]:9000",
       "/socket.io/?EIO=4&transport=websocket"},
      {"http://h?q=1", false, "h", 80, "h", "/socket.io/?q=1&EIO=4&transport=websocket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto ep = parse_endpoint(c.url);
    // The streamed ep.error() is evaluated only when the assertion fails, so it never runs on an
    // endpoint that holds a value, and the ASSERT stops the case before ep is dereferenced below.
    ASSERT_TRUE(ep.has_value()) << ep.error();
    EXPECT_EQ(ep->tls, c.tls);
    EXPECT_EQ(ep->host, c.host);
    EXPECT_EQ(ep->port, c.port);
    EXPECT_EQ(ep->host_header, c.host_header);
    EXPECT_EQ(ep->target, c.target);
  }
}

// Each refused string covers a separate case: no scheme, an unknown scheme, an empty host, port 0,
// a port above 65535, a non-digit port, an unclosed bracket, or text after the closing bracket.
TEST(SocketioEndpoint, RefusesWhatIsNotAnAddress) {
  for (const char* url : {"", "example.org", "ftp://example.org/", "http://", "http://:80/", "http://h:0/",
                          "http://h:70000/", "http://h:12ab/", "http://[::1/", "http://[::1]x/"}) {
    SCOPED_TRACE(url);
    auto ep = parse_endpoint(url);
    ASSERT_FALSE(ep.has_value());
    EXPECT_NE(ep.error().find("invalid address"), std::string::npos) << ep.error();
  }
}

// A name made of leading digit groups, like 1.2.3.4.example, must still count as a name, not an
// address.
TEST(SocketioEndpoint, TellsAddressesFromNames) {
  EXPECT_TRUE(is_ip_literal("127.0.0.1"));
  EXPECT_TRUE(is_ip_literal("::1"));
  EXPECT_FALSE(is_ip_literal("localhost"));
  EXPECT_FALSE(is_ip_literal("1.2.3.4.example"));
}

TEST(SocketioPacket, ReadsTheOpenPacket) {
  auto open = parse_open(
      R"({"sid":"abc","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");
  ASSERT_TRUE(open.has_value()) << open.error();
  EXPECT_EQ(open->sid, "abc");
  EXPECT_EQ(open->ping_interval, 25000ms);
  EXPECT_EQ(open->ping_timeout, 20000ms);
  EXPECT_EQ(open->max_payload, 1000000u);
  // The refused forms are not JSON, not an object, no sid, a ping interval given as a string, or a
  // negative interval.
  for (const char* bad : {"", "not json", "[]", R"({"pingInterval":1,"pingTimeout":1})",
                          R"({"sid":"a","pingInterval":"1","pingTimeout":1})",
                          R"({"sid":"a","pingInterval":-5,"pingTimeout":1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_open(bad).has_value());
  }
}

// The client waits interval + timeout for each ping: settings whose sum no clock holds are
// refused (the bound is a timer's, 2^31 - 1 ms, as the service's own runtime has it).
TEST(SocketioPacket, RefusesPingSettingsPastATimersReach) {
  // Each value is past 2^31 - 1 ms. The largest is 2^64 - 1, so the check cannot rely on a wrapped
  // sum. These values get the same error text as settings that are missing outright.
  for (const char* bad : {R"({"sid":"a","pingInterval":18446744073709551615,"pingTimeout":1})",
                          R"({"sid":"a","pingInterval":1,"pingTimeout":9223372036854775807})",
                          R"({"sid":"a","pingInterval":2147483648,"pingTimeout":1})"}) {
    SCOPED_TRACE(bad);
    auto open = parse_open(bad);
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error(), "Engine.IO open packet without ping settings");
  }
  // Both settings at the bound are accepted, and their sum 4294967294 ms must come back exact, not
  // wrapped.
  auto longest = parse_open(R"({"sid":"a","pingInterval":2147483647,"pingTimeout":2147483647})");
  ASSERT_TRUE(longest.has_value()) << longest.error();
  EXPECT_EQ(longest->ping_interval + longest->ping_timeout, 4294967294ms);
}

// Expected fields for one Socket.IO packet. nsp defaults to "/", ack is the digit run read after
// the type or the namespace comma, and data is the remaining text, left unparsed.
struct SioCase {
  const char* text;
  SioType type;
  std::size_t attachments;
  const char* nsp;
  std::optional<std::uint64_t> ack;
  const char* data;
};

// Trace "51-/x,3[\"b\"]": type 5 is a binary event, then 1 attachment up to '-', then namespace
// "/x" up to ',', then ack 3, and data is the rest. Without '/', digits right after the type are
// the ack, as in "212" giving 12.
TEST(SocketioPacket, ParsesSocketioPackets) {
  const SioCase cases[] = {
      {"0{\"sid\":\"x\"}", SioType::Connect, 0, "/", std::nullopt, "{\"sid\":\"x\"}"},
      {"1", SioType::Disconnect, 0, "/", std::nullopt, ""},
      {"2[\"a\",1]", SioType::Event, 0, "/", std::nullopt, "[\"a\",1]"},
      {"212[\"a\"]", SioType::Event, 0, "/", 12, "[\"a\"]"},
      {"2/admin,[\"a\"]", SioType::Event, 0, "/admin", std::nullopt, "[\"a\"]"},
      {"2/admin,7[\"a\"]", SioType::Event, 0, "/admin", 7, "[\"a\"]"},
      {"35[]", SioType::Ack, 0, "/", 5, "[]"},
      {"4{\"message\":\"no\"}", SioType::ConnectError, 0, "/", std::nullopt, "{\"message\":\"no\"}"},
      {"52-[\"b\",{\"_placeholder\":true,\"num\":0}]", SioType::BinaryEvent, 2, "/", std::nullopt,
       "[\"b\",{\"_placeholder\":true,\"num\":0}]"},
      {"51-/x,3[\"b\"]", SioType::BinaryEvent, 1, "/x", 3, "[\"b\"]"},
      {"61-9[]", SioType::BinaryAck, 1, "/", 9, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = parse_sio(c.text);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->attachments, c.attachments);
    EXPECT_EQ(p->nsp, c.nsp);
    EXPECT_EQ(p->ack_id, c.ack);
    EXPECT_EQ(p->data, c.data);
  }
}

TEST(SocketioPacket, RefusesMalformedPackets) {
  // The refused forms are an empty packet, the unknown type 7, a non-digit type, a binary packet
  // without a count or with a non-digit count, a count without its '-', and an ack id too large
  // for 64 bits.
  for (const char* bad : {"", "7", "x[]", "5[\"b\"]", "5x-[]", "51[]", "2999999999999999999999[\"a\"]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_sio(bad).has_value());
  }
}

TEST(SocketioPacket, DecodesEventsAndSkipsBadOnes) {
  // The first element must be a string name, and args are the remaining elements as an array,
  // which is empty when only the name is sent.
  auto ev = decode_event(R"(["runner.read_file",{"task_id":"t1"},2])");
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->name, "runner.read_file");
  EXPECT_EQ(ev->args, json::parse(R"([{"task_id":"t1"},2])"));
  auto no_args = decode_event(R"(["x"])");
  ASSERT_TRUE(no_args.has_value());
  EXPECT_TRUE(no_args->args.is_array() && no_args->args.empty());
  for (const char* bad : {"", "[", "{}", "[]", "[1,2]", "\"x\"", "[\"a\",]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decode_event(bad).has_value());
  }
}

TEST(SocketioPacket, ConnectErrorMessage) {
  // The message field of an object is taken, a JSON string is unwrapped, other text is returned as
  // given, and empty input still yields some text.
  EXPECT_EQ(connect_error_message(R"({"message":"bad token","data":{}})"), "bad token");
  EXPECT_EQ(connect_error_message(R"("plain")"), "plain");
  EXPECT_EQ(connect_error_message("not json"), "not json");
  EXPECT_FALSE(connect_error_message("").empty());
}

TEST(SocketioPacket, EncodesFrames) {
  // The "42" prefix is Engine.IO message 4 followed by Socket.IO event 2. Keys come out sorted, so
  // "a" precedes "name", and null args stay as a null element.
  EXPECT_EQ(encode_event_frame("runner.register", json{{"name", "n"}, {"a", 1}}),
            R"(42["runner.register",{"a":1,"name":"n"}])");
  EXPECT_EQ(encode_event_frame("e", json()), R"(42["e",null])");
  // Invalid UTF-8 is replaced instead of throwing.
  std::string bad =
      "a\xff"
      "b";
  EXPECT_EQ(encode_event_frame("e", bad),
            "42[\"e\",\"a\xEF\xBF\xBD"
            "b\"]");
  EXPECT_EQ(encode_connect_frame(json{{"token", "t"}, {"userId", "u"}}), R"(40{"token":"t","userId":"u"})");
  // An empty object and null both give a bare "40" with no payload.
  EXPECT_EQ(encode_connect_frame(json::object()), "40");
  EXPECT_EQ(encode_connect_frame(json()), "40");
}

// The cases fit delay = base × (0.75 + unit / 2), clamped to [first, max], where base starts at
// first and doubles after each call whatever the unit is.
TEST(SocketioBackoff, DoublesWithinBoundsAndResets) {
  Backoff b(2000ms, 30000ms);
  // With the middle of the jitter range the delay is the plain doubling.
  std::vector<long long> plain;
  // At 0.5 the factor is 1, so 2000 doubles to 16000, then 32000 is capped to 30000.
  for (int i = 0; i < 7; ++i) plain.push_back(b.next(0.5).count());
  EXPECT_EQ(plain, (std::vector<long long>{2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  b.reset();
  EXPECT_EQ(b.next(0.5), 2000ms);
  // Jitter never leaves [first, max].
  for (double unit : {0.0, 0.2, 0.999}) {
    Backoff j(2000ms, 30000ms);
    for (int i = 0; i < 40; ++i) {
      auto d = j.next(unit);
      EXPECT_GE(d, 2000ms);
      EXPECT_LE(d, 30000ms);
    }
  }
  Backoff low(2000ms, 30000ms);
  EXPECT_EQ(low.next(0.0), 2000ms);              // clamped up to the first delay
  EXPECT_EQ(low.next(0.0), 3000ms);              // 4000 less a quarter
  // 8000 × (0.75 + 0.4995) = 9996, and dividing the count by 100 gives 99.
  EXPECT_EQ(low.next(0.999).count() / 100, 99);  // 8000 plus almost a quarter
}

}  // namespace
}  // namespace hx::sio
