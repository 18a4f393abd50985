/*
 * Pins the messages that session errors show and how they survive the step from SessionResult to a
 * plain Result. The first test checks the text alone; the second follows one error through
 * to_result, where the message is what gets compared, then a success and a void result.
 */
#include "daemon/terminals/session_error.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

// Kinds built with an argument show where it lands: launch and io show it bare, while the others
// put a prefix before it.
TEST(SessionError, EveryKindShowsItsOwnText) {
  const std::pair<SessionError, std::string_view> cases[] = {
      {SessionError::no_tmux(), "tmux not found; install it first (macOS: brew install tmux)"},
      {SessionError::bad_dir("/nope"), "not a directory: /nope"},
      {SessionError::unconfirmed_session(),
       "could not confirm the previous conversation; select it from history or start a new terminal"},
      {SessionError::launch("as it is"), "as it is"},
      {SessionError::unknown_agent("codex"), "unknown agent: codex"},
      {SessionError::no_such_term("0c41a9e2"), "no such terminal: 0c41a9e2"},
      {SessionError::tmux("no server running"), "tmux: no server running"},
      {SessionError::sign_in(), "a sign-in is started again from the phone"},
      {SessionError::io("Permission denied"), "Permission denied"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& [error, text] : cases) EXPECT_EQ(display_session_error(error), text);
}

TEST(SessionError, ResultKeepsTheKindAndConvertsToAPlainError) {
  // The error converts implicitly to a failed result, just as the plain 3 below becomes a
  // successful one.
  SessionResult<int> failed = SessionError::no_such_term("x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, SessionError::Kind::NoSuchTerm);
  Result<int> plain = to_result(std::move(failed));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message, "no such terminal: x");

  SessionResult<int> fine = 3;
  EXPECT_EQ(to_result(std::move(fine)).value(), 3);
  EXPECT_EQ(to_result(SessionResult<void>(SessionError::no_tmux())).error().message,
            "tmux not found; install it first (macOS: brew install tmux)");
}

}  // namespace
}  // namespace corvanel::daemon
