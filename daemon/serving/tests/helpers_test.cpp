// The small rules around connection serving: the address-discovery servers
// of a direct stream, and the error texts and input checks of the request
// handlers.
#include <gtest/gtest.h>

#include <string>

#include "daemon/serving/direct_servers.hpp"
#include "daemon/serving/error_texts.hpp"

namespace corvanel::daemon {
namespace {

TEST(DirectServers, OneEntryPerHostAtMostFour) {
  DirectServers found = stun_servers_from_places(
      {"wss://relay.example.com/v1", "wss://relay.example.com:8443/other", "https://user@b.example.org",
       "no scheme", "wss://c.example.net", "wss://d.example.net", "wss://e.example.net"},
      false);
  EXPECT_EQ(found.servers, (std::vector<std::string>{"relay.example.com:3478", "b.example.org:3478",
                                                     "c.example.net:3478", "d.example.net:3478"}));
  EXPECT_FALSE(found.loopback);
}

TEST(DirectServers, LoopbackOnlyWhenEveryHostIsThisMachine) {
  EXPECT_TRUE(stun_servers_from_places({"ws://127.0.0.1:9000", "ws://localhost", "ws://[::1]:80"}, false).loopback);
  EXPECT_FALSE(stun_servers_from_places({"ws://127.0.0.1:9000", "wss://relay.example.com"}, false).loopback);
  EXPECT_FALSE(stun_servers_from_places({}, false).loopback);
  EXPECT_TRUE(stun_servers_from_places({"wss://relay.example.com"}, true).loopback);
}

TEST(ErrorTexts, ReplyTextsOfTerminalErrors) {
  EXPECT_EQ(session_error_reply_text(SessionError::no_such_term("ab12cd34")), "the terminal was closed");
  EXPECT_EQ(display_session_error(SessionError::no_such_term("ab12cd34")), "no such terminal: ab12cd34");
  EXPECT_EQ(session_error_reply_text(SessionError::sign_in()), "sign in again from the conversation");
  EXPECT_EQ(session_error_reply_text(SessionError::launch("codex could not start")), "codex could not start");
}

TEST(ErrorTexts, CodexPlaceholder) {
  EXPECT_TRUE(input_is_codex_placeholder("Ask anything\n"));
  EXPECT_FALSE(input_is_codex_placeholder("some text\nAsk anything\n"));
  EXPECT_TRUE(input_is_codex_placeholder("\n\n")) << "two empty lines hold nothing";
  EXPECT_TRUE(input_is_codex_placeholder("any text without a line feed"));
  EXPECT_TRUE(input_is_codex_placeholder(""));
  EXPECT_TRUE(input_is_codex_placeholder(std::nullopt));
}

}  // namespace
}  // namespace corvanel::daemon
