/*
 * Checks how a list of relay addresses becomes the peer-to-peer server list and the local-only
 * flag.
 */
#include "net/p2p_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel::net {
namespace {

TEST(P2pSettings, ServersFromThePlacesAndLoopbackMeansLocalOnly) {
  P2pSettings settings = p2p_settings({"wss://relay.example.com", "wss://relay.example.com:8443", "ws://10.1.2.3:80",
                                       "wss://[2001:db8::1]", "wss://b.example", "wss://c.example"},
                                      false);
  // Six places give four servers: the second repeats a host already taken, and c.example comes
  // after the fourth. The address's own port is dropped for 3478.
  EXPECT_EQ(settings.servers, (std::vector<std::string>{"relay.example.com:3478", "10.1.2.3:3478",
                                                        "[2001:db8::1]:3478", "b.example:3478"}));
  EXPECT_FALSE(settings.local_only);
  EXPECT_TRUE(p2p_settings({"ws://127.0.0.1:9000", "ws://localhost:9001"}, false).local_only);
  // One host that is not loopback is enough to clear the flag.
  EXPECT_FALSE(p2p_settings({"ws://127.0.0.1:9000", "wss://relay.example.com"}, false).local_only);
  EXPECT_TRUE(p2p_settings({"wss://relay.example.com"}, true).local_only);
}

}  // namespace
}  // namespace corvanel::net
