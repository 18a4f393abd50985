// corvanel hook: the line that reaches a stand-in hook socket, and the
// reduced status line.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cli/hook_command.hpp"
#include "cli/tests/tool_fixture.hpp"

namespace corvanel::cli::testing {
namespace {

namespace json = boost::json;

class HookTest : public ::testing::Test {
 protected:
  // The socket must be there before the tool starts: without one the tool ends quietly, and every
  // test would see nullopt.
  void SetUp() override { socket_ = std::make_unique<StandInSocket>(home_.file("corvaneld.sock")); }

  // What reached the socket, or nullopt when nothing connected.
  std::optional<std::string> hook(std::vector<std::string> args, std::string input, Env env = {{"CORVANEL_TERM", "t1"}}) {
    args.insert(args.begin(), "hook");
    // Read while the tool sends: a large line does not fit the socket's buffer.
    std::atomic<bool> ended = false;
    // launch::async forces a thread of its own. A deferred task would run only at get(), after the
    // tool, and a large line would block the tool before that.
    auto received = std::async(std::launch::async, [&]() -> std::optional<std::string> {
      while (!socket_->has_waiting(20)) {
        // Looks a second time after seeing the end, because the tool may have connected and
        // finished between the last wait and the check of the flag. Only when that look finds
        // nothing either was there no connection.
        if (ended && !socket_->has_waiting()) return std::nullopt;
      }
      return socket_->accept_and_read();
    });
    auto run = run_tool(home_, args, std::move(input), env);
    // Must be set before get() below; without a connection the reader would otherwise loop
    // forever.
    ended = true;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return received.get();
  }

  // Declared before the socket, so it is destroyed after it and the folder outlives the socket
  // inside.
  TempHome home_;
  std::unique_ptr<StandInSocket> socket_;
};

TEST_F(HookTest, ForwardsTheEventCompactlyWithSortedKeys) {
  // Words after the agent name are ignored. White space around and inside the event goes, and keys
  // are sorted at every depth, while the outer agent, term and event keep that fixed order.
  auto line = hook({"claude", "ignored"}, " {\"b\": 1, \"a\": {\"d\": [true, null], \"c\": \"x\"}}\n");
  EXPECT_EQ(line, R"({"agent":"claude","term":"t1","event":{"a":{"c":"x","d":[true,null]},"b":1}})" "\n");
}

TEST_F(HookTest, SendsNothingWithoutATerminalOrUsableInput) {
  // In order: no terminal id, an id that is not UTF-8 (0xff never occurs in it), empty input, a
  // trailing comma that JSON does not allow, and a status line without token counts.
  EXPECT_EQ(hook({"claude"}, "{}", {}), std::nullopt);
  EXPECT_EQ(hook({"claude"}, "{}", {{"CORVANEL_TERM", "\xff"}}), std::nullopt);
  EXPECT_EQ(hook({"claude"}, ""), std::nullopt);
  EXPECT_EQ(hook({"claude"}, "{\"a\":1,}"), std::nullopt);
  EXPECT_EQ(hook({"claude-context"}, R"({"session_id":"s.1"})"), std::nullopt);
}

TEST_F(HookTest, ReadsAtMostTheLimit) {
  // The two quotes count as well, so this text is exactly as long as the limit.
  std::string exact = "\"" + std::string(kHookInputLimit - 2, 'x') + "\"";
  auto sent = hook({"opencode"}, exact);
  ASSERT_TRUE(sent.has_value());
  // The literal already has the closing brace; the extra 1 is the newline.
  EXPECT_EQ(sent->size(), std::string(R"({"agent":"opencode","term":"t1","event":})").size() + exact.size() + 1);
  // The same text one byte longer is cut inside the string: not JSON.
  EXPECT_EQ(hook({"opencode"}, "\"" + std::string(kHookInputLimit - 1, 'x') + "\""), std::nullopt);
  // A value whose trailing white space runs past the limit still parses.
  auto padded = hook({"opencode"}, "[1]" + std::string(kHookInputLimit, ' '));
  // The cut falls among the blanks, after the value is complete.
  EXPECT_EQ(padded, R"({"agent":"opencode","term":"t1","event":[1]})" "\n");
}

TEST_F(HookTest, AnObjectCutByTheLimitStillReportsWhatTheAgentWaitsFor) {
  // A permission request to write a file of a megabyte.
  std::string request = R"({"session_id":"s-1","hook_event_name":"PermissionRequest","tool_name":"Write",)"
                        R"("cwd":"/p","tool_input":{"file_path":"/p/big.txt","content":")" +
                        std::string(kHookInputLimit, 'x') + R"("},"message":"after the cut"})";
  // The run of x alone is as long as the limit, so the cut falls inside tool_input. That member is
  // replaced by a note, and "message" behind the cut is lost. "cwd" arrived whole but is not among
  // the members the reduced form keeps.
  auto line = hook({"claude"}, request);
  EXPECT_EQ(line, R"({"agent":"claude","term":"t1","event":{"hook_event_name":"PermissionRequest",)"
                  R"("session_id":"s-1","tool_input":{"cut":"the input was too large to forward"},"tool_name":"Write"}})"
                  "\n");
  // Cut before any of those members is whole: nothing.
  EXPECT_EQ(hook({"claude"}, R"({"hook_event_name":")" + std::string(kHookInputLimit, 'x') + "\"}"), std::nullopt);
  // The status line has no reduced form.
  EXPECT_EQ(hook({"claude-context"}, R"({"session_id":"s-1","x":")" + std::string(kHookInputLimit, 'x') + "\"}"),
            std::nullopt);
}

TEST(ReducedHookEvent, OnlyWholeTopLevelMembers) {
  // Only "outer" qualifies: the inner message is not at the top level, tool_name is not a string
  // and session_id is cut before its closing quote.
  auto reduced = reduced_hook_event(R"({"a":{"message":"inner"},"message":"outer","tool_name":["x"],"session_id":"s)");
  ASSERT_TRUE(reduced);
  EXPECT_EQ(json::serialize(*reduced), R"({"message":"outer"})");
  // A cut array has no members to keep, and in the next case the one whole member is a number, so
  // nothing is left to report.
  EXPECT_FALSE(reduced_hook_event(R"(["message","x")"));
  EXPECT_FALSE(reduced_hook_event(R"({"message":1,"x":")"));
}

TEST(HookCommand, NoDaemonMeansAQuietEnd) {
  TempHome home;
  auto run = run_tool(home, {"hook", "claude"}, "{}", {{"CORVANEL_TERM", "t1"}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
}

// Puts a status line together from pieces of JSON text. extra_usage and rest must begin with their
// own comma or be empty; window must not be empty, because a comma follows it.
json::value status_line(const std::string& extra_usage, const std::string& window = R"("used_percentage":42.5,"context_window_size":200000)",
                        const std::string& rest = R"(,"model":{"display_name":" Opus 4 "},"effort":{"level":"high"})") {
  return json::parse(R"({"session_id":"abc-1_2","context_window":{)" + window + R"(,"current_usage":{"input_tokens":10)" +
                     extra_usage + "}}" + rest + "}");
}

// "none" stands for a refusal and cannot be mistaken for a result, which begins with a brace.
std::string reduced_text(const json::value& input) {
  auto reduced = reduce_status_line(input);
  return reduced ? records::write_compact(*reduced) : "none";
}

TEST(ReduceStatusLine, KeepsWhatTheDaemonUses) {
  // The three token counts are added, 10 + 5 + 7 = 22, the percentage 42.5 rounds up to 43, and
  // the blanks around the model name go.
  EXPECT_EQ(reduced_text(status_line(R"(,"cache_creation_input_tokens":5,"cache_read_input_tokens":7)")),
            R"({"display":"Opus 4","level":"high","limit":200000,"percent":43,"session_id":"abc-1_2","used":22})");
  struct Case {
    std::string window;
    std::string rest;
    std::string expected;
  };
  // Unusable limits and percentages become null, but an unusable name or level is left out. 100.4
  // is refused although it would round to 100, and 1.0 is not accepted as a whole number. "High"
  // fails on its capital, and the names fail on a character outside ASCII and on a tab.
  const Case cases[] = {
      {R"("used_percentage":100.4,"context_window_size":-1)", "",
       R"({"limit":null,"percent":null,"session_id":"abc-1_2","used":10})"},
      {R"("used_percentage":-1,"context_window_size":1.0)", R"(,"effort":{"level":"High"})",
       R"({"limit":null,"percent":null,"session_id":"abc-1_2","used":10})"},
      {R"("used_percentage":0.5)", R"(,"model":{"display_name":"Opus\u2026"},"effort":{"level":"xhigh"})",
       R"({"level":"xhigh","limit":null,"percent":1,"session_id":"abc-1_2","used":10})"},
      {R"("used_percentage":"50")", R"(,"model":{"display_name":"a\tb"})",
       R"({"limit":null,"percent":null,"session_id":"abc-1_2","used":10})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reduced_text(status_line("", c.window, c.rest)), c.expected) << c.window;
}

TEST(ReduceStatusLine, RefusesWhatNamesNoUse) {
  // Each input breaks one rule: the id must have 1 to 100 characters and no dot, and the counts
  // must be whole numbers with a sum above 0 and below 2^53. 18446744073709551615 + 1 would wrap
  // to 0 in 64 bits, so the sum has to be guarded as well.
  const std::string inputs[] = {
      R"({"session_id":")" + std::string(101, 'a') + R"(","context_window":{"current_usage":{"input_tokens":1}}})",
      R"({"session_id":"a.b","context_window":{"current_usage":{"input_tokens":1}}})",
      R"({"session_id":"","context_window":{"current_usage":{"input_tokens":1}}})",
      R"({"session_id":"a","context_window":{"current_usage":null}})",
      R"({"session_id":"a","context_window":{"current_usage":{"input_tokens":0}}})",
      R"({"session_id":"a","context_window":{"current_usage":{"input_tokens":1.0}}})",
      R"({"session_id":"a","context_window":{"current_usage":{"input_tokens":1,"cache_read_input_tokens":null}}})",
      R"({"session_id":"a","context_window":{"current_usage":{"input_tokens":18446744073709551615,"cache_read_input_tokens":1}}})",
      R"({"session_id":"a","context_window":{"current_usage":{"input_tokens":9007199254740992}}})",
      R"([1])",
  };
  for (const auto& input : inputs) EXPECT_EQ(reduced_text(json::parse(input)), "none") << input;
  // The largest values that still pass: an id of 100 characters and a count of 2^53 - 1.
  EXPECT_NE(reduced_text(json::parse(
                R"({"session_id":")" + std::string(100, 'a') + R"(","context_window":{"current_usage":{"input_tokens":9007199254740991}}})")),
            "none");
}

}  // namespace
}  // namespace corvanel::cli::testing
