// Claude Code hook events into statuses, from payloads recorded in
// fixtures/hooks (their transcript_path points into a temporary Claude
// folder), and the payload helpers they are built with.
#include "daemon/agents/claude/hooks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <future>

#include "daemon/agents/bounded_read.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
using testing::read_file;
using testing::TempHome;

const std::string kFixtures = FIXTURES_DIR;

// A Claude folder with the recorded transcript in it.
struct ClaudeFolder {
  // Must stay the first member: `root` and `transcript` are built from it in the order of
  // declaration, and the folder is removed only after them.
  TempHome temp;
  std::filesystem::path root = temp.root() / "claude";
  std::filesystem::path transcript = root / "projects" / "-home-dev-project" / "5b1f0c9e.jsonl";

  ClaudeFolder() {
    std::filesystem::create_directories(transcript.parent_path());
    std::filesystem::copy_file(kFixtures + "/transcript-stop.jsonl", transcript);
  }

  // The recorded transcript_path is replaced in each payload, by default with the copy in this
  // folder. Tests of unwanted paths pass their own.
  json::value payload(const std::string& name, std::optional<std::string> transcript_path = std::nullopt) const {
    json::value value = json::parse(read_file(kFixtures + "/hooks/" + name + ".json"));
    value.as_object()["transcript_path"] = transcript_path.value_or(transcript.string());
    return value;
  }
};

// `keys` says only whether answer keys are expected; the loop below turns it into the one pair in
// use, "1" and Escape.
struct Expected {
  AgentState state;
  std::optional<std::string> kind;
  std::string msg;
  std::vector<std::string> options = {};
  bool keys = false;
  std::string detail = {};
};

TEST(ClaudeHookEvent, RecordedPayloads) {
  ClaudeFolder folder;
  struct Case {
    std::string fixture;
    std::optional<Expected> status;
    bool soft = false;
  };
  // The detail is the questions array as JSON text, so the comparison also depends on the order of
  // members and on the spacing.
  const std::string questions =
      R"([{"question":"Which database should we use?","header":"Database","multiSelect":false,"options":[{"label":"SQLite","description":"One file, no server"},{"label":"Postgres","description":"A server"}]}])";
  // A row without a status is an event that leaves the stored status as it is. A command is summed
  // up by its first line and a count of the others, while its detail keeps the whole text; the
  // detail of a written file has numbered lines. A soft status comes from a notification, which
  // says less than the request it follows.
  const Case cases[] = {
      {"session-start", Expected{AgentState::idle, {}, ""}},
      {"session-start-resume", Expected{AgentState::idle, {}, ""}},
      {"session-start-compact", std::nullopt},
      {"user-prompt-submit", Expected{AgentState::working, {}, ""}},
      {"pre-tool-use-bash", Expected{AgentState::working, {}, ""}},
      {"pre-tool-use-ask",
       Expected{AgentState::blocked, "question", "Which database should we use?", {"SQLite", "Postgres"}, false,
                questions}},
      {"permission-request-bash",
       Expected{AgentState::blocked, "permission", "Bash: rm -rf build (+1 more line)", {}, true, "rm -rf build\nmake"}},
      {"permission-request-write",
       Expected{AgentState::blocked, "permission", "Write: /home/dev/project/hello.txt", {}, true,
                "1 hello\n2 world"}},
      {"permission-request-plan", Expected{AgentState::blocked, "question", "Plan: Add a cache"}},
      {"notification-permission",
       Expected{AgentState::blocked, "permission", "Claude needs your permission to use Bash", {}, true}, true},
      {"notification-untyped-permission",
       Expected{AgentState::blocked, "permission", "Claude needs your Permission to use Write", {}, true}, true},
      {"notification-elicitation", Expected{AgentState::blocked, "question", "Pick a server"}, true},
      {"notification-idle", std::nullopt},
      {"notification-untyped-idle", std::nullopt},
      {"post-tool-use", Expected{AgentState::working, {}, ""}},
      {"elicitation", Expected{AgentState::blocked, "question", "Which server should I connect to?"}},
      {"elicitation-result", Expected{AgentState::working, {}, ""}},
      {"stop", Expected{AgentState::done, {}, "Done: the files are listed."}},
      {"stop-from-transcript", Expected{AgentState::done, {}, "There is one file, a.txt."}},
      {"stop-failure", Expected{AgentState::error, {}, "API Error: 529 overloaded"}},
      {"session-end", Expected{AgentState::idle, {}, ""}},
  };
  for (const auto& c : cases) {
    auto outcome = claude_hook_event(folder.payload(c.fixture), folder.root);
    // Checked before the status, because an event that changes no status must still give its
    // session id.
    EXPECT_EQ(outcome.session_id, "5b1f0c9e-8a4d-4a43-9d55-2f0e6f1b7c21") << c.fixture;
    ASSERT_EQ(outcome.status.has_value(), c.status.has_value()) << c.fixture;
    if (!c.status) continue;
    const TermStatus& got = outcome.status->status;
    EXPECT_EQ(got.state, c.status->state) << c.fixture;
    EXPECT_EQ(got.kind, c.status->kind) << c.fixture;
    EXPECT_EQ(got.msg, c.status->msg) << c.fixture;
    EXPECT_EQ(got.options, c.status->options) << c.fixture;
    EXPECT_EQ(got.keys, c.status->keys ? std::optional(PromptKeys{"1", "\x1b"}) : std::nullopt) << c.fixture;
    EXPECT_EQ(got.detail, c.status->detail) << c.fixture;
    EXPECT_EQ(outcome.status->soft, c.soft) << c.fixture;
  }
}

TEST(ClaudeHookEvent, PayloadsWithoutUsableMembers) {
  // A payload that is not an object gives an empty outcome and does not throw.
  EXPECT_FALSE(claude_hook_event(json::value(3), "/").session_id);
  auto outcome = claude_hook_event(json::parse(R"({"session_id":"","hook_event_name":"Stop?"})"), "/");
  // An empty session id counts as none. The case below shows the reverse: an event name of the
  // wrong type costs the status but not the id.
  EXPECT_FALSE(outcome.session_id);
  EXPECT_FALSE(outcome.status);
  outcome = claude_hook_event(json::parse(R"({"session_id":"s","hook_event_name":7})"), "/");
  EXPECT_EQ(outcome.session_id, "s");
  EXPECT_FALSE(outcome.status);
  outcome = claude_hook_event(json::parse(R"({"hook_event_name":"StopFailure","last_assistant_message":"  "})"), "/");
  // The failure is still reported as a status; only its text is empty, since blanks alone are no
  // message.
  EXPECT_EQ(outcome.status->status.msg, "");
}

TEST(ClaudeHookEvent, StopTextIsCutToTwoHundredCharacters) {
  json::value payload = json::parse(R"({"hook_event_name":"Stop"})");
  payload.as_object()["last_assistant_message"] = std::string(250, 'x');
  auto outcome = claude_hook_event(payload, "/");
  // The ellipsis is one of the two hundred characters, so 199 of the 250 are left.
  EXPECT_EQ(outcome.status->status.msg, std::string(199, 'x') + "\u2026");
}

TEST(ClaudeHookEvent, TranscriptsOutsideTheClaudeFolderAreNotRead) {
  ClaudeFolder folder;
  TempHome elsewhere;
  std::filesystem::path outside = elsewhere.root() / "t.jsonl";
  std::filesystem::copy_file(folder.transcript, outside);
  // By its name this link lies inside the folder, so links have to be resolved before the place of
  // the file is checked.
  std::filesystem::create_symlink(outside, folder.root / "link.jsonl");
  const std::string paths[] = {
      outside.string(),
      (folder.root / "link.jsonl").string(),                                // a link that leads out
      (folder.root / "projects" / ".." / ".." / "t.jsonl").string(),        // climbing out
      (folder.root / "missing.jsonl").string(),
      folder.root.string(),                                                 // the folder itself
      "relative.jsonl",
  };
  for (const std::string& path : paths) {
    auto outcome = claude_hook_event(folder.payload("stop-from-transcript", path), folder.root);
    // The status itself is still there: a refused transcript costs only the text of the stop.
    EXPECT_EQ(outcome.status->status.msg, "") << path;
  }
}

TEST(ClaudeHookEvent, FifoOrDeviceAsTranscriptNeitherHangsNorFloods) {
  ClaudeFolder folder;
  std::filesystem::path fifo = folder.root / "fifo.jsonl";
  // Nothing opens this fifo for writing, so a plain blocking open for reading would wait without
  // end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading this device until its end would never finish either.
  std::filesystem::create_symlink("/dev/zero", folder.root / "zero.jsonl");
  auto read = std::async(std::launch::async, [&] {
    std::string texts;
    texts += claude_hook_event(folder.payload("stop-from-transcript", fifo.string()), folder.root).status->status.msg;
    // A link inside the folder to a device outside it is refused as outside.
    texts += claude_hook_event(folder.payload("stop-from-transcript", (folder.root / "zero.jsonl").string()),
                               folder.root).status->status.msg;
    return texts;
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(read.get(), "");
  // Called directly, with no Claude folder to check against: the reader itself has to refuse
  // whatever is not a regular file.
  EXPECT_FALSE(read_file_tail(fifo, kStopTextTail));
  EXPECT_FALSE(read_file_tail("/dev/zero", kStopTextTail));
}

// The text goes into the JSON as it is, so it must not hold quotes, backslashes or line feeds.
std::string assistant_line(const std::string& text) {
  return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text + "\"}]}}\n";
}

// User lines of exactly `bytes` bytes in all.
std::string filler(std::size_t bytes) {
  // One user line is 20 bytes of opening, 77 of text and 3 of closing, 100 in all. The loop stops
  // with at most 100 bytes to go, so the subtraction cannot fall below zero.
  std::string out;
  while (bytes - out.size() > 100) out += R"({"type":"user","p":")" + std::string(77, 'p') + "\"}\n";
  std::size_t rest = bytes - out.size();
  // The rest is a blank line: for 250 bytes, two user lines and then 49 spaces with a line feed. A
  // rest of 0, which only an empty filler has, adds nothing.
  if (rest > 0) out += std::string(rest - 1, ' ') + "\n";
  return out;
}

TEST(ClaudeHookEvent, TranscriptTailStartsAtTheLimitBeforeTheEnd) {
  // 300000 bytes are read from byte 37856 on: a line that starts there is
  // whole, one that ends just before it is not seen.
  const std::string line = assistant_line("found");
  // 300000 less 256 KiB (262144) is 37856. In the second case the line's own line feed is byte
  // 37855, the last one not read. The first case would fail if the reader always dropped the first
  // line of its tail as cut off.
  const std::size_t starts[] = {37856, 37856 - line.size()};
  const std::string texts[] = {"found", ""};
  for (int i = 0; i < 2; ++i) {
    ClaudeFolder folder;
    std::string content = filler(starts[i]) + line;
    content += filler(300000 - content.size());
    ASSERT_EQ(content.size(), 300000u);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the hook event reads the file.
    std::ofstream(folder.transcript, std::ios::trunc | std::ios::binary) << content;
    auto outcome = claude_hook_event(folder.payload("stop-from-transcript"), folder.root);
    EXPECT_EQ(outcome.status->status.msg, texts[i]) << starts[i];
  }
}

TEST(ClaudeHookEvent, AHugeTranscriptIsReadOnlyAtItsEnd) {
  // 8 GiB, nearly all of it a hole: reading it whole would not end in time
  // nor fit in memory; its last 256 KiB hold the answer.
  ClaudeFolder folder;
  const std::string line = assistant_line("from the end");
  // The shift is done in off_t, because 8 << 30 does not fit in an int.
  const off_t size = off_t{8} << 30;
  {
    std::ofstream(folder.transcript, std::ios::trunc | std::ios::binary) << "";
  }
  // Growing the file by truncate leaves a hole that takes up next to no disk space. It stops one
  // byte short of the line's place, for the line feed that separates the line from the zero bytes
  // before it.
  ASSERT_EQ(::truncate(folder.transcript.c_str(), size - static_cast<off_t>(line.size()) - 1), 0);
  std::ofstream(folder.transcript, std::ios::app | std::ios::binary) << "\n" << line;
  ASSERT_EQ(std::filesystem::file_size(folder.transcript), static_cast<std::uintmax_t>(size));
  auto started = std::chrono::steady_clock::now();
  auto outcome = claude_hook_event(folder.payload("stop-from-transcript"), folder.root);
  EXPECT_EQ(outcome.status->status.msg, "from the end");
  // Generous for reading 256 KiB, and far too short for going through 8 GiB and parsing it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(ClaudePermissionStatus, StoringRules) {
  ClaudeFolder folder;
  std::optional<TermStatus> stored;
  std::optional<std::string> session_id;
  // Runs one fixture through the hook and into `stored`, as successive events of one terminal
  // would arrive, and tells whether the stored status changed.
  auto apply = [&](const std::string& fixture) {
    ClaudeHookOutcome outcome = claude_hook_event(folder.payload(fixture), folder.root);
    session_id = outcome.session_id;
    return store_status_update(stored, std::move(outcome.status));
  };
  EXPECT_TRUE(apply("permission-request-bash"));
  std::uint64_t first = stored->updated_at;
  // A second identical request is a change too, with a later time.
  EXPECT_TRUE(apply("permission-request-bash"));
  // The time must be strictly later even though the two requests follow each other at once; that
  // is what tells a repeated request from the first.
  EXPECT_GT(stored->updated_at, first);
  // The notification that follows is soft: the request's summary and detail stay.
  EXPECT_FALSE(apply("notification-permission"));
  EXPECT_EQ(stored->msg, "Bash: rm -rf build (+1 more line)");
  EXPECT_EQ(stored->detail, "rm -rf build\nmake");
  EXPECT_TRUE(apply("post-tool-use"));
  // Working after working is no change, unlike a repeated permission request or the repeated
  // failure below.
  EXPECT_FALSE(apply("post-tool-use"));
  // A compaction has no status to store, so the terminal stays at work.
  EXPECT_FALSE(apply("session-start-compact"));
  EXPECT_EQ(stored->state, AgentState::working);
  EXPECT_TRUE(apply("stop-failure"));
  EXPECT_TRUE(apply("stop-failure"));
  EXPECT_TRUE(apply("session-end"));
  EXPECT_EQ(session_id, "5b1f0c9e-8a4d-4a43-9d55-2f0e6f1b7c21");
}

TEST(ClaudeToolSummary, MembersAndLineCounts) {
  struct Case {
    std::string tool;
    std::string input;
    std::string summary;
  };
  // The count leaves out blank lines at the end, so "a\n\n" has no more lines, and an empty first
  // line leaves only the tool's name. A known member that is not a string is passed over for
  // another one, here the description. For the unknown tool the members go by name and not by
  // place: "a" is last in the object and still wins. The cut to 200 characters applies to the text
  // after "Bash: ".
  const Case cases[] = {
      {"Bash", R"({"command":"a\nb"})", "Bash: a (+1 more line)"},
      {"Bash", R"({"command":"a\r\nb\nc"})", "Bash: a (+2 more lines)"},
      {"Bash", R"({"command":"a\n\n"})", "Bash: a"},
      {"Bash", R"({"command":""})", "Bash"},
      {"Bash", R"({"command":"\nsecond"})", "Bash"},
      {"Read", R"({"file_path":"/x","limit":3})", "Read: /x"},
      {"Grep", R"({"pattern":"p","path":"/"})", "Grep: p"},
      {"WebFetch", R"({"url":"https://e","prompt":"p"})", "WebFetch: https://e"},
      {"WebSearch", R"({"query":"q"})", "WebSearch: q"},
      {"mcp__db__query", R"({"b":1,"c":"see","a":"first"})", "mcp__db__query: first"},
      {"Bash", R"({"description":"d","command":5})", "Bash: d"},
      {"Edit", R"([1])", "Edit"},
      {"Bash", "{\"command\":\"" + std::string(250, 'y') + "\"}", "Bash: " + std::string(199, 'y') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_tool_summary(c.tool, json::parse(c.input)), c.summary) << c.input;
}

TEST(ClaudePayload, Helpers) {
  // Heading marks are stripped and lines with nothing else on them skipped, so the title is the
  // first line with text. If there is none, only "Plan:" remains.
  EXPECT_EQ(claude_plan_summary("#\n\n## Title here\nmore"), "Plan: Title here");
  EXPECT_EQ(claude_plan_summary("# Title"), "Plan: Title");
  EXPECT_EQ(claude_plan_summary("###\n  \n"), "Plan:");
  EXPECT_EQ(claude_permission_detail("Write", json::parse(R"({"content":"a\nb"})")), "1 a\n2 b");
  EXPECT_EQ(claude_permission_detail("Bash", json::parse(R"({"command":"ls"})")), "ls");
  // Edit has no detail of its own here, even with a "content" member like the one that Write
  // shows.
  EXPECT_EQ(claude_permission_detail("Edit", json::parse(R"({"content":"a"})")), "");
  EXPECT_EQ(json_str_or_empty(json::parse(R"({"a":1})"), "a"), "");
  EXPECT_EQ(json_str_or_empty(json::parse(R"(["a"])"), "a"), "");

  // Without questions the agent still counts as blocked on one; the text is empty and the detail
  // is the JSON text "null".
  TermStatus none = claude_question_status(json::parse(R"({"tool_input":{}})"));
  EXPECT_EQ(none.state, AgentState::blocked);
  EXPECT_EQ(none.kind, "question");
  EXPECT_EQ(none.msg, "");
  EXPECT_EQ(none.detail, "null");

  auto questions = json::parse(R"([{"options":[{"label":"A","description":"first"},{"label":2},"x"]},
                                   {"question":"no options"},{"options":[{"description":"d"}]}])");
  std::vector<json::value> list(questions.as_array().begin(), questions.as_array().end());
  // Each option gives one entry, label and description around a line feed, with an empty part for
  // whatever is missing or not a string. The four options of the first and third question give
  // four entries; the question without options gives none.
  EXPECT_EQ(question_option_texts(list), (std::vector<std::string>{"A\nfirst", "\n", "\n", "\nd"}));
  std::vector<json::value> options(questions.at(0).at("options").as_array().begin(),
                                   questions.at(0).at("options").as_array().end());
  // Unlike the texts above, options without a string as label are left out, so positions in the
  // two lists need not match.
  EXPECT_EQ(question_option_labels(options), std::vector<std::string>{"A"});
}

TEST(ClaudeScreenTests, RuleTitleAndWith) {
  std::vector<std::string> lines = {"\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "\u2500\u2500", " \u2500"};
  // Ten dashes make a rule, two do not, and neither does a line that starts with a space. An index
  // past the last line gives false and reads nothing.
  EXPECT_TRUE(is_claude_rule_line(lines, 0));
  EXPECT_FALSE(is_claude_rule_line(lines, 1));
  EXPECT_FALSE(is_claude_rule_line(lines, 2));
  EXPECT_FALSE(is_claude_rule_line(lines, 9));
  // Outer spaces and case do not matter, but the whole line must match: "select models" is
  // refused.
  EXPECT_TRUE(is_select_model_title("  SELECT Model "));
  EXPECT_FALSE(is_select_model_title("select models"));
  // The last "with" is the one that splits, so a model name may hold the word itself. Without it
  // there is no pair.
  EXPECT_EQ(split_at_last_with("Opus with a with high"), (std::pair<std::string, std::string>{"Opus with a", "high"}));
  EXPECT_FALSE(split_at_last_with("Opus"));
}

}  // namespace
}  // namespace corvanel::daemon
