#include "platform/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace hx::platform {
namespace {

TEST(IpAddress, OnlyWholeAddressesOfEitherFamilyAreAddresses) {
  const struct {
    std::string host;
    bool address;
  } cases[] = {
      {"127.0.0.1", true},
      {"10.20.30.40", true},
      {"::1", true},
      {"2001:db8::8a2e:370:7334", true},
      {"::ffff:192.0.2.1", true},
      {"", false},
      {"localhost", false},
      {"example.com", false},
      {"1.2.3.4.example", false},
      {"1.2.3", false},
      {"256.1.1.1", false},
      {"[::1]", false},                          // the brackets belong to a URL, not the address
      {"fe80::1%eth0", false},                   // a zone is no part of the address
      {std::string("127.0.0.1\0x", 11), false},  // nothing after a NUL is left unread
  };
  for (const auto& c : cases) EXPECT_EQ(is_ip_address(c.host), c.address) << c.host;
}

}  // namespace
}  // namespace hx::platform
