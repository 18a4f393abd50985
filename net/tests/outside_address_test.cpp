// Addresses that look like one host to a browser and another to a careless
// reader: the relay's readers refuse them, or take the one host that the
// cleartext check, the peer-to-peer servers and the dial all use.
#include "net/outside_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/p2p_settings.hpp"
#include "net/relay_link.hpp"
#include "net/websocket.hpp"

namespace corvanel::net {
namespace {

struct LookAlike {
  std::string text;
  std::string host;  // the one host all readers take; empty: refused
};

const std::vector<LookAlike> kLookAlikes = {
    {"ws://127.0.0.1.example.com", ""},
    {"ws://127.0.0.1.example.com/x", ""},
    {"ws://127.0.0.1.evil", ""},
    {"ws://0x7f000001", ""},
    {"ws://0x7f000001:9/", ""},
    {"ws://127.1", ""},
    {"ws://127.0.0.01", ""},
    {"ws://[::1].example", ""},
    {"ws://[::1]x", ""},
    {"ws://%2Fetc", ""},
    {"ws://127.0.0.1%2F.example/", ""},
    {"ws://relay%2Eexample%2F/", ""},
    {"ws://[fe80::1%25lo]/", ""},
    {"ws://127.0.0.1@relay.example", "relay.example"},
    {"ws://127.0.0.1:9@relay.example/", "relay.example"},
    {"ws://relay.example@127.0.0.1", "127.0.0.1"},
    {"ws://user:pw@[::1]:9/relay", "::1"},
    {"ws://127.0.0.1:9/relay?x=1", "127.0.0.1"},
    {"ws://localhost", "localhost"},
    {"wss://relay.example./ws", "relay.example."},
    {"wss://10.1.2.3", "10.1.2.3"},
};

TEST(OutsideAddress, LookAlikesAreRefusedOrReadAsTheOneHostEveryReaderTakes) {
  for (const auto& c : kLookAlikes) {
    auto address = ws_address(c.text);
    auto places = p2p_settings({c.text}, false);
    if (c.host.empty()) {
      EXPECT_FALSE(address) << c.text << " read as " << address->host;
      EXPECT_TRUE(places.servers.empty()) << c.text;
      EXPECT_FALSE(places.local_only) << c.text;
      continue;
    }
    ASSERT_TRUE(address) << c.text << ": " << address.error().message;
    EXPECT_EQ(address->host, c.host) << c.text;
    // The cleartext check judges the host that is dialled.
    const bool plain = c.text.starts_with("ws://");
    EXPECT_EQ(cleartext_relay_refusal(c.text).has_value(), plain && !is_loopback_host(c.host)) << c.text;
    const std::string server = (c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host) + ":3478";
    EXPECT_EQ(places.servers, std::vector<std::string>{server}) << c.text;
    EXPECT_EQ(places.local_only, is_loopback_host(c.host)) << c.text;
  }
}

TEST(OutsideAddress, APathMustFollowTheAuthorityWithASlash) {
  EXPECT_TRUE(read_outside_address("https://account.example"));
  EXPECT_TRUE(read_outside_address("https://account.example:8443/v1?x#y"));
  EXPECT_FALSE(read_outside_address("https://account.example.:8443x"));
  EXPECT_FALSE(read_outside_address("https:account.example"));
  EXPECT_FALSE(read_outside_address("https://"));
  EXPECT_FALSE(read_outside_address("not an address"));
}

}  // namespace
}  // namespace corvanel::net
