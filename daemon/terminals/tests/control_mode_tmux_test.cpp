// The control-mode reader against a real tmux server.

#include <gtest/gtest.h>

#include "daemon/terminals/control_mode.hpp"
#include "daemon/terminals/tests/tmux_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::ControlClient;
using testing::count_of;
using testing::TmuxServer;

std::string all_output(const std::vector<TmuxEvent>& events) {
  std::string text;
  for (const auto& e : events) {
    if (const auto* out = std::get_if<TmuxOutput>(&e)) text.append(out->bytes.begin(), out->bytes.end());
  }
  return text;
}

TEST(ControlModeTmux, RepliesOutputLayoutAndExit) {
  TmuxServer server;
  server.new_session("t1", 80, 24, "PS1='$ ' sh");
  ControlClient client(server, "t1");
  ASSERT_TRUE(client.started());

  // The attach command's own block is not a reply to anything this client wrote.
  client.write("display-message -p '#{window_width}x#{window_height}'\n");
  auto events = client.read_until([](const auto& e) { return count_of<TmuxReply>(e) >= 1; });
  ASSERT_EQ(count_of<TmuxReply>(events), 1u);
  for (const auto& e : events) {
    if (const auto* reply = std::get_if<TmuxReply>(&e)) {
      EXPECT_EQ(reply->lines, std::vector<std::string>{"80x24"});
    }
  }
  client.forget();

  // Output with an escape sequence, a backslash and a line end, all escaped by tmux.
  client.write("send-keys -l 'printf \"<a\\033[1mb\\134c>\\n\"'\nsend-keys Enter\n");
  events = client.read_until(
      [](const auto& e) { return all_output(e).find("<a\x1b[1mb\\c>\r\n") != std::string::npos; });
  EXPECT_NE(all_output(events).find("<a\x1b[1mb\\c>\r\n"), std::string::npos) << all_output(events);
  EXPECT_EQ(count_of<TmuxReply>(events), 2u);  // one per command line, each empty
  client.forget();

  client.write("resize-window -x 100 -y 30\n");
  events = client.read_until([](const auto& e) { return count_of<TmuxWindowSize>(e) >= 1; });
  std::vector<TermSize> sizes;
  for (const auto& e : events) {
    if (const auto* size = std::get_if<TmuxWindowSize>(&e)) sizes.push_back(size->size);
  }
  EXPECT_EQ(sizes, (std::vector<TermSize>{{100, 30}}));
  client.forget();

  server.tmux({"kill-session", "-t", "=p-t1"});
  events = client.read_until([](const auto& e) { return count_of<TmuxExit>(e) >= 1; });
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<TmuxExit>(events.back()));
}

TEST(ControlModeTmux, ErrorBlockIsAReplyToo) {
  TmuxServer server;
  server.new_session("t2", 80, 24, "sh");
  ControlClient client(server, "t2");
  ASSERT_TRUE(client.started());
  client.write("no-such-command\ndisplay-message -p ok\n");
  auto events = client.read_until([](const auto& e) { return count_of<TmuxReply>(e) >= 2; });
  std::vector<TmuxReply> replies;
  for (const auto& e : events) {
    if (const auto* reply = std::get_if<TmuxReply>(&e)) replies.push_back(*reply);
  }
  ASSERT_EQ(replies.size(), 2u);
  ASSERT_EQ(replies[0].lines.size(), 1u);
  EXPECT_NE(replies[0].lines[0].find("unknown command"), std::string::npos) << replies[0].lines[0];
  EXPECT_EQ(replies[1].lines, std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace corvanel::daemon
