// Answers, keys and the model picker against a stand-in agent in a private
// tmux server: the keys it logs are the ones the requests sent, refused
// requests type nothing, and the picker presses only what its action names.
#include "daemon/requests/key_ops.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <regex>
#include <thread>

#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "daemon/agent_io/tests/driver_stand_ins.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/requests/model_picker.hpp"
#include "daemon/requests/tests/queue_fixture.hpp"
#include "daemon/terminals/tmux_commands.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;
using testing::QueueHost;
using testing::run;

// The program that menu() starts as the agent of a terminal. Its arguments are the key log, the
// title, the rows and then the options, so a change in that order must be made in menu() too.
const std::string kKeyMenu = std::string(SCREENS_DIR) + "/key-menu";
// Compared whole with the error of a refused "answer". A refused "choose" is worded differently
// ("the agent is no longer asking that"), so the two texts can't be swapped in the tables.
constexpr std::string_view kNoLonger = "the terminal is no longer asking that; open it to see what it asks now";
constexpr std::string_view kMenuChanged = "the model menu changed; check the current selection";

using testing::eventually;

Choice choice(std::uint32_t n, std::string label, bool marked = false) {
  Choice c;
  c.n = n;
  c.label = std::move(label);
  c.marked = marked;
  return c;
}

// The stand-in's drawing read back: its title, then "❯ N. label" rows.
std::optional<ScreenQuestion> read_key_menu(std::string_view screen) {
  // The first group is the marker or two spaces, so both kinds of row match and the group tells
  // whether the row is highlighted. "❯ 2. Postgres" gives number 2, label "Postgres", marked; "
  // 1. SQLite" gives number 1, unmarked.
  static const std::regex row("^(\u276f |  )(\\d+)\\. (.*)$");
  Question shown;
  std::string text(screen);
  std::size_t start = 0;
  bool titled = false;
  // With <= a text that ends in a newline gets one more pass over an empty line, which matches
  // nothing; a last line without a newline is still read before the break.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::smatch m;
    // The first line that isn't blank becomes the title whatever it looks like, so rows are
    // matched from the line after it.
    if (!titled && !line.empty()) {
      shown.about = line;
      titled = true;
    } else if (std::regex_match(line, m, row)) {
      // The regex guarantees digits for stoul, and anything but two spaces in the first group
      // means the highlight is on this row.
      shown.choices.push_back(choice(std::stoul(m[2]), m[3], m[1] != "  "));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A title without rows is not yet a question, so a half-drawn menu reads as none at all.
  if (shown.choices.empty()) return std::nullopt;
  return ScreenQuestion{.shown = std::move(shown), .answerable = true};
}

bool shows(std::string_view screen, std::string_view text) { return screen.find(text) != std::string_view::npos; }

// Drivers that read the key menu's screen. They are returned by value and not yet shared, so a
// test can replace one callback, such as the question reader, before it hands them to the host.
DriverStandIns key_menu_drivers() {
  DriverStandIns drivers;
  drivers.questions([](std::string_view screen, std::string_view) { return read_key_menu(screen); });
  // The words of the title decide what the model menu can do, each on its own: "Select model ·
  // effort" gives can_adjust_effort without session_only, and a title without "Select model" is no
  // model menu.
  drivers.model_menus([](std::string_view screen, const std::optional<Question>&) -> std::optional<ModelMenu> {
    if (!shows(screen, "Select model")) return std::nullopt;
    return ModelMenu{.can_adjust_effort = shows(screen, "effort"),
                     .session_only = shows(screen, "s to use this session only")};
  });
  // A reference into drivers, so these three settings change the value returned below. They apply
  // to Claude alone; the other agents keep what DriverStandIns gives them.
  AgentDriver& claude = drivers.of(AgentKind::claude);
  claude.model_menu_open = [](std::string_view screen) { return shows(screen, "Select model"); };
  claude.question_box = [](std::string_view) { return true; };
  claude.prompt_shown = [](std::string_view) { return true; };
  return drivers;
}

// A host whose agents are key menus, with one key log for the terminals it opens. The usual order
// is menu(), then block() or sent_menu() where the case needs them, then request(), and last
// keys_typed(), which empties the log for the next step.
struct KeysHost : QueueHost {
  base::SystemClock clock;
  std::string log;
  // What the host is told the agent's conversation is. It is read at the time of the call, so a
  // test can reset it after menu() to play a terminal without one.
  std::optional<LiveConversation> conversation;

  KeysHost() : QueueHost(clock) {
    // Under bash tmux names the pane by the stand-in; under dash it still
    // names the shell, which reads as an agent that has ended.
    setenv("SHELL", "/bin/bash", 1);
    // The home belongs to the base class, which is built before this body runs, so its path is
    // ready here.
    log = (home.home() / "keys.log").string();
    host->agent_drivers = key_menu_drivers().shared();
    // Starts from the plain typing and replaces one function; the real key sending stays in place,
    // which is what lets the log show what a request typed.
    AgentTyping typing = plain_agent_typing();
    // The lambda keeps the address of this KeysHost, so the object must stay where it was built
    // for as long as the host can call it.
    typing.current_conversation = [this](std::shared_ptr<HostContext>, std::string)
        -> boost::asio::awaitable<Result<std::optional<LiveConversation>>> { co_return conversation; };
    host->agent_typing = std::make_shared<AgentTyping>(std::move(typing));
  }

  // A terminal of `agent` showing `title` and `rows`, the marker on row `at`.
  // `options` are more of the stand-in's own (--drop N, --afresh).
  std::string menu(const std::string& agent, const std::string& title, const std::vector<std::string>& rows, int at = 1,
                   bool stuck = false, const std::string& options = "") {
    // Quoted word by word, because titles and rows hold spaces and commas that the shell would
    // otherwise split or read.
    std::string command = shell_quote(kKeyMenu) + " " + shell_quote(log) + " " + shell_quote(title);
    for (const std::string& r : rows) command += " " + shell_quote(r);
    command += " --at " + std::to_string(at);
    if (stuck) command += " --stuck";
    // Added unquoted on purpose of the argument's form: "--drop 2" has to reach the program as two
    // words.
    if (!options.empty()) command += " " + options;
    // Must come before create(), which starts the terminal with the command set at that time.
    host->sessions->set_start_command(agent, command);
    std::string term = create(agent);
    // Waits for the drawing, so that a request doesn't read an empty screen. It is an EXPECT
    // because an ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(eventually([&] { return shows(screen(term), title); })) << screen(term);
    // Set anew for each menu. The agent's name must be one agent_from_key knows, as its result is
    // used unchecked; "s1" is the session the picker tests look for afterwards.
    conversation = LiveConversation{.agent = *agent_from_key(agent), .session = "s1", .confirmed = true};
    return term;
  }

  // A failed capture reads as an empty screen, so a caller that waits for a text simply tries
  // again.
  std::string screen(const std::string& term) {
    auto captured = run(capture_screen(*host->sessions, term));
    return captured ? *captured : std::string();
  }

  // Every key the stand-in read, in order.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    std::string text = testing::read_file(log);
    std::size_t start = 0;
    // Takes lines that end in a newline and leaves out a tail still being written: "Down\nEnt"
    // gives "Down" alone.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    return out;
  }

  // The keys before a "~" sent as a marker (no request sends one): what
  // the requests typed.
  std::vector<std::string> keys_typed(const std::string& term) {
    // tmux delivers the marker after the keys already sent, so once it is in the log the earlier
    // ones are too. Without it an empty log could mean that nothing was typed or that the keys had
    // not arrived yet.
    EXPECT_TRUE(run(tmux::send_bytes(*host->sessions, term, "~")).ok());
    EXPECT_TRUE(eventually([&] {
      auto got = keys();
      return !got.empty() && got.back() == "~";
    })) << testing::read_file(log);
    auto got = keys();
    // Takes the marker off again, so a request that typed nothing gives an empty list.
    got.pop_back();
    // Starts the log over: the next call reports the keys typed since this one, which lets one
    // terminal serve several cases. A second call about the same keys would find nothing.
    std::filesystem::remove(log);
    return got;
  }

  // Sends one request the way a client's would be dispatched and runs it to its end, so its
  // effects can be checked as soon as this returns. The fill function sets the fields the
  // operation needs; the rest keep their defaults.
  template <class Fill>
  OpResult request(const std::string& term, const std::string& op, Fill fill) {
    records::Request r;
    r.op = op;
    r.term = term;
    fill(r);
    return run(dispatch_op(r, host, false));
  }

  TermStatus status(const std::string& term) { return terminal_status(host->terminals, term); }

  // Puts the terminal in the blocked state without the agent reporting it. For a permission prompt
  // the status also carries the keys that "answer" types, which the tests below expect to be 1 for
  // allow and Escape for deny.
  void block(const std::string& term, const std::string& kind) {
    TermStatus blocked = blocked_status(kind, "Bash");
    if (kind == "permission") blocked.keys = claude_prompt_keys();
    set_terminal_status(host->terminals, term, blocked, true);
  }

  // The menu as sent to the phone under `id`, read from the screen now.
  void sent_menu(const std::string& term, const std::string& id) {
    // One capture serves both the question and the model menu, so the snapshot can't mix two
    // drawings of the screen.
    std::string now = screen(term);
    auto question = read_key_menu(now);
    const AgentDrivers& drivers = agent_drivers_of(*host);
    std::optional<Question> shown;
    if (question) shown = question->shown;
    auto menu = read_model_menu(drivers, conversation->agent, now, shown);
    // A failure here leaves sent_menu() but not the test that called it, which then goes on
    // without a snapshot.
    ASSERT_TRUE(menu);
    // Taken after the screen has been read, so the terminal table is not locked while tmux is
    // asked.
    std::lock_guard lock(host->terminals.mutex);
    // Needs the conversation that menu() sets, since it is dereferenced here; a test that wants
    // none must reset it after this call.
    host->terminals.value.of(term).menu = SentMenu{.snapshot = menu_snapshot(*conversation, *menu, shown), .id = id};
  }
};

// ---- pure rules ----

TEST(ShortPrompt, WidthCountsFourByteCharactersTwice) {
  // The limit is a width of 300. A four-byte character counts two, so 150 of them make 300 and
  // pass, while 151 make 302 and fail. "é" takes two bytes but counts one, so 300 of them pass at
  // 600 bytes. A lone 0xff is not valid UTF-8 and is refused despite its length.
  struct Case {
    std::string text;
    bool short_enough;
  } cases[] = {
      {std::string(300, 'a'), true},
      {std::string(301, 'a'), false},
      {[] {
         std::string s;
         for (int i = 0; i < 150; ++i) s += "\U0001F600";
         return s;
       }(),
       true},
      {[] {
         std::string s;
         for (int i = 0; i < 151; ++i) s += "\U0001F600";
         return s;
       }(),
       false},
      {[] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\u00e9";
         return s;
       }(),
       true},
      {"\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(short_prompt(c.text), c.short_enough) << c.text.size();
}

TEST(AskIsStale, AsTabled) {
  // One reading of the clock serves the records and the check, so the ages are exact and the 0.6 s
  // edge doesn't depend on how fast the test runs.
  auto now = std::chrono::steady_clock::now();
  using std::chrono::nanoseconds;
  // Not stale means old enough and the same text. At 600,000,000 ns the record counts, at
  // 599,000,000 it doesn't yet, and one from a second ahead has an age of -1 s, below the limit.
  // The comparison overlooks whether a box is ticked and where the screen broke the line, and the
  // text may match the second question of a form.
  struct Case {
    const char* name;
    std::optional<RecordedAsk> recorded;
    std::string text;
    bool stale;
  } cases[] = {
      {"none recorded", std::nullopt, "Go?", false},
      {"0.6 s old", RecordedAsk{{"Go?"}, now - nanoseconds(600000000)}, "Go?", false},
      {"0.599 s old", RecordedAsk{{"Go?"}, now - nanoseconds(599000000)}, "Go?", true},
      {"other text", RecordedAsk{{"Stop?"}, now - std::chrono::seconds(5)}, "Go?", true},
      {"ticked box", RecordedAsk{{"\u2612 a"}, now - std::chrono::seconds(5)}, "\u2610 a", false},
      {"from the future", RecordedAsk{{"Go?"}, now + std::chrono::seconds(1)}, "Go?", true},
      {"wrapped on the screen", RecordedAsk{{"Which database should we use?"}, now - std::chrono::seconds(5)},
       "Which database should\nwe use?", false},
      {"a form's second question", RecordedAsk{{"Which database?", "Which cache?"}, now - std::chrono::seconds(5)},
       "Which cache?", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ask_is_stale(c.recorded, c.text, now), c.stale) << c.name;
}

TEST(CutAtChar, NeverSplitsACharacter) {
  // The "é" fills the 12000th and 12001st bytes. A limit of 12000 would cut it in half, so the
  // prefix stops at 11999; a limit of 12001 takes it whole and leaves out the "b".
  std::string text = std::string(11999, 'a') + "\u00e9" + "b";  // 12002 bytes
  EXPECT_EQ(utf8::prefix_within(text, 12000).size(), 11999u);
  EXPECT_EQ(utf8::prefix_within(text, 12001).size(), 12001u);
  EXPECT_EQ(utf8::prefix_within("abc", 12000), "abc");
}

// ---- press ----

TEST(Press, NamedKeysReachTheAgentAndOthersAreRefused) {
  // One terminal serves the whole table, because keys_typed() empties the log after each key.
  KeysHost h;
  std::string term = h.menu("claude", "Pick one", {"a", "b"});
  // Names are matched exactly: "enter" is sent as tmux's Enter, while "Enter" itself is unknown,
  // as are an empty name and "f1".
  struct Case {
    std::string key;
    std::string error;  // "" when sent
    std::vector<std::string> typed;
  } cases[] = {
      {"enter", "", {"Enter"}},     {"esc", "", {"Escape"}},  {"up", "", {"Up"}},        {"down", "", {"Down"}},
      {"left", "", {"Left"}},       {"right", "", {"Right"}}, {"space", "", {"Space"}},  {"tab", "", {"Tab"}},
      {"Enter", "unknown key", {}}, {"", "unknown key", {}},  {"f1", "unknown key", {}},
  };
  for (const Case& c : cases) {
    auto pressed = h.request(term, "press", [&](auto& r) { r.key = c.key; });
    if (c.error.empty()) {
      // The message is put together only if the check fails, so error() is not read from a result
      // that succeeded.
      EXPECT_TRUE(pressed) << c.key << ": " << pressed.error().message;
    } else {
      ASSERT_FALSE(pressed) << c.key;
      EXPECT_EQ(pressed.error().message, c.error);
    }
    EXPECT_EQ(h.keys_typed(term), c.typed) << c.key;
  }
}

TEST(Press, EnterOnAModelMenuIsRefusedAndOtherKeysDropThePicker) {
  KeysHost h;
  std::string term = h.menu("claude", "Select model", {"Opus 4.8", "Sonnet 5"});
  {
    // The block ends the lock before the request below, which works on the same terminal table.
    std::lock_guard lock(h.host->terminals.mutex);
    h.host->terminals.value.of(term).picker = PickerState{.session = "s1"};
  }
  auto enter = h.request(term, "press", [](auto& r) { r.key = "enter"; });
  ASSERT_FALSE(enter);
  EXPECT_EQ(enter.error().message, "use the model picker or the terminal to confirm model settings");
  {
    // A refused key must leave the picker as it was; the "down" that follows is the one that drops
    // it.
    std::lock_guard lock(h.host->terminals.mutex);
    EXPECT_TRUE(h.host->terminals.value.of(term).picker);
  }
  EXPECT_TRUE(h.request(term, "press", [](auto& r) { r.key = "down"; }));
  // False because there was no picker state left to remove: the "down" had already done it.
  EXPECT_FALSE(remove_picker_state(*h.host, term));
  // The log covers both requests, so the single Down also shows that the refused Enter was not
  // typed.
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Down"}));
}

TEST(Press, EscapeIntoOpencodeIsOneEscapeUnlessItWorks) {
  KeysHost h;
  std::string term = h.menu("opencode", "Pick one", {"a", "b"});
  {
    std::lock_guard lock(h.host->terminals.mutex);
    h.host->terminals.value.of(term).reporter = "opencode";
  }
  ASSERT_TRUE(h.request(term, "press", [](auto& r) { r.key = "esc"; }));
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Escape"}));
  // Working: Escape until opencode stops; the stand-in never shows work, so
  // one Escape and the readings of press_escape.
  set_terminal_status(h.host->terminals, term, TermStatus{.state = AgentState::working}, true);
  ASSERT_TRUE(h.request(term, "press", [](auto& r) { r.key = "esc"; }));
  auto typed = h.keys_typed(term);
  ASSERT_FALSE(typed.empty());
  // Compares with a list of the same length made of Escapes, so the count is left open but another
  // key among them fails. The check for an empty list above is needed, as an empty list would
  // equal itself here.
  EXPECT_EQ(typed, std::vector<std::string>(typed.size(), "Escape"));
}

// ---- asks and answer ----

TEST(Asks, AboutIsCutAtTwelveThousandBytes) {
  for (std::size_t size : {12000u, 12001u}) {
    KeysHost h;
    // At size 12000 there are 11998 letters and the two-byte character ends exactly on the limit.
    // At 12001 there are 11999 letters, the character would cross the limit, and the cut falls
    // before it at 11999.
    std::string about = std::string(size - 2, 'x') + "\u00e9";  // the last character straddles byte 12000
    DriverStandIns drivers = key_menu_drivers();
    // Gives the long text whatever the screen shows. menu() is not affected, since it waits for
    // "Allow?" on the captured screen and doesn't ask the driver.
    drivers.questions([about](std::string_view, std::string_view) {
      Question shown{.about = about};
      shown.choices = {choice(1, "Yes", true), choice(2, "No")};
      return std::optional(ScreenQuestion{.shown = shown, .answerable = true});
    });
    h.host->agent_drivers = drivers.shared();
    std::string term = h.menu("claude", "Allow?", {"Yes", "No"});
    h.block(term, "permission");
    auto asks = h.request(term, "asks", [](auto&) {});
    ASSERT_TRUE(asks) << asks.error().message;
    const json::object& o = asks->as_object();
    // The phone learns from "all" whether it was given the whole text: true at 12000 bytes, false
    // once a byte over the limit forces a cut.
    EXPECT_EQ(o.at("all").as_bool(), size == 12000) << size;
    std::size_t cut = o.at("about").as_string().size();
    EXPECT_EQ(cut, size == 12000 ? 12000u : 11999u) << size;
    // "asked" is the time of the status that raised the prompt; an answer sends it back to say
    // which prompt it means.
    EXPECT_EQ(o.at("asked").as_uint64(), h.status(term).updated_at);
    // A prompt of 12001 bytes has no id, so nothing binds an answer to it.
    EXPECT_EQ(o.at("bound").as_bool(), size == 12000) << size;
  }
}

TEST(Answer, TypesTheAllowOrDenyKeysOnceAndMarksThemDelivered) {
  for (bool allow : {true, false}) {
    KeysHost h;
    std::string term = h.menu("claude", "Run make?", {"Yes", "No"});
    h.block(term, "permission");
    auto asks = h.request(term, "asks", [](auto&) {});
    ASSERT_TRUE(asks) << asks.error().message;
    std::uint64_t asked = asks->at("asked").as_uint64();
    std::string mark(asks->at("mark").as_string());
    EXPECT_TRUE(asks->at("bound").as_bool());
    // Sends the same answer each time it is called, so the second call below is a true repeat with
    // equal "asked" and "mark".
    auto answer = [&] {
      return h.request(term, "answer", [&](auto& r) {
        r.allow = allow;
        r.asked = asked;
        r.mark = mark;
      });
    };
    auto answered = answer();
    ASSERT_TRUE(answered) << answered.error().message;
    EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{allow ? "1" : "Escape"})) << allow;
    // Either outcome shows that the prompt is spent: the status is marked as answered, or it has
    // already left the blocked state.
    EXPECT_TRUE(h.status(term).approval_sent || h.status(term).state != AgentState::blocked);
    // A repeat must be refused, because a second "1" or Escape would go to whatever the agent
    // shows next.
    auto again = answer();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, kNoLonger);
    EXPECT_TRUE(h.keys_typed(term).empty());
  }
}

TEST(Answer, RefusedAnswersTypeNothing) {
  KeysHost h;
  std::string term = h.menu("claude", "Run make?", {"Yes", "No"});
  std::string wide(301, 'w');
  std::string wide_four;
  for (int i = 0; i < 150; ++i) wide_four += "\U0001F600";
  h.block(term, "permission");
  auto asks = h.request(term, "asks", [](auto&) {});
  ASSERT_TRUE(asks) << asks.error().message;
  std::uint64_t asked = asks->at("asked").as_uint64();
  std::string mark(asks->at("mark").as_string());
  struct Case {
    const char* name;
    std::uint64_t asked;
    std::string mark;
    std::string error;
  } cases[] = {
      {"asked 0", 0, mark, std::string(kNoLonger)},
      {"older asked", asked - 1, mark, std::string(kNoLonger)},
      {"other mark", asked, "0000000000000000", std::string(kNoLonger)},
  };
  // The cases can share one prompt because a refused answer neither types nor marks it answered.
  for (const Case& c : cases) {
    auto answered = h.request(term, "answer", [&](auto& r) {
      r.allow = true;
      r.asked = c.asked;
      r.mark = c.mark;
    });
    ASSERT_FALSE(answered) << c.name;
    EXPECT_EQ(answered.error().message, c.error) << c.name;
  }
  // The state is now the reason for refusal: "asked" is the right one, yet a working agent has no
  // prompt, and the message says so instead of speaking of an older prompt.
  set_terminal_status(h.host->terminals, term, TermStatus{.state = AgentState::working}, true);
  auto idle = h.request(term, "answer", [&](auto& r) { r.asked = asked; });
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().message, "nothing to answer: the terminal is not waiting for permission");
  // Checked once at the end: the log has not been emptied since the start, so it covers the four
  // refusals together.
  EXPECT_TRUE(h.keys_typed(term).empty());
}

TEST(Answer, WithoutMarkOnlyShortPromptsAreAnswered) {
  std::string four;
  for (int i = 0; i < 150; ++i) four += "\U0001F600";
  // Without a mark the width rule of ShortPrompt decides: 301 letters are too wide and get no
  // answer, while 150 four-byte characters are 300 wide and get one, though they take 600 bytes.
  struct Case {
    std::string about;
    bool answered;
  } cases[] = {{std::string(301, 'a'), false}, {four, true}};
  for (const Case& c : cases) {
    KeysHost h;
    DriverStandIns drivers = key_menu_drivers();
    drivers.questions([about = c.about](std::string_view, std::string_view) {
      Question shown{.about = about};
      shown.choices = {choice(1, "Yes", true), choice(2, "No")};
      return std::optional(ScreenQuestion{.shown = shown, .answerable = true});
    });
    h.host->agent_drivers = drivers.shared();
    std::string term = h.menu("claude", "Allow?", {"Yes", "No"});
    h.block(term, "permission");
    auto asks = h.request(term, "asks", [](auto&) {});
    ASSERT_TRUE(asks);
    std::uint64_t asked = asks->at("asked").as_uint64();
    // The mark is left out here, and "asked" is right, so the length of the prompt is what
    // separates the two cases.
    auto answered = h.request(term, "answer", [&](auto& r) {
      r.allow = true;
      r.asked = asked;
    });
    EXPECT_EQ(answered.ok(), c.answered) << c.about.size();
    EXPECT_EQ(h.keys_typed(term), c.answered ? std::vector<std::string>{"1"} : std::vector<std::string>{});
  }
}

TEST(Answer, AFailedSendLeavesThePromptAnswerable) {
  KeysHost h;
  std::string term = h.menu("claude", "Run make?", {"Yes", "No"});
  h.block(term, "permission");
  auto asks = h.request(term, "asks", [](auto&) {});
  ASSERT_TRUE(asks);
  std::uint64_t asked = asks->at("asked").as_uint64();
  std::string mark(asks->at("mark").as_string());
  // The terminal's session goes while the answer reads the prompt: the
  // keys then have nowhere to go.
  DriverStandIns drivers = key_menu_drivers();
  // The kill has to reach the same private tmux server, so the program and socket come from the
  // host. The "=" makes tmux match the session's name exactly instead of as a prefix.
  const TmuxServer& server = h.host->sessions->tmux_server();
  std::string kill = shell_quote(server.program.string()) + " -L " + shell_quote(server.socket) + " kill-session -t " +
                     shell_quote("=" + tmux::session_name(term)) + " 2>/dev/null";
  // Reading the prompt is what ends the session, which puts the loss between the checks and the
  // keys. A second reading in the same request would fail the test, as kill-session would then
  // find no session.
  drivers.questions([kill](std::string_view screen, std::string_view) {
    EXPECT_EQ(std::system(kill.c_str()), 0);
    return read_key_menu(screen);
  });
  // Swapped in after "asks", which reads the prompt too and would otherwise have ended the session
  // early.
  h.host->agent_drivers = drivers.shared();
  auto answered = h.request(term, "answer", [&](auto& r) {
    r.allow = true;
    r.asked = asked;
    r.mark = mark;
  });
  ASSERT_FALSE(answered);
  EXPECT_TRUE(answered.error().message.starts_with("tmux: ")) << answered.error().message;
  TermStatus after = h.status(term);
  // The flag, the time and the mark are what they were before the attempt, so the prompt is not
  // taken for answered when its keys never went out.
  EXPECT_FALSE(after.approval_sent);
  EXPECT_EQ(after.updated_at, asked);
  EXPECT_EQ(after.approval, mark);
}

// ---- choose ----

OpResult choose(KeysHost& h, const std::string& term, std::uint32_t n, const std::string& label,
                std::uint64_t asked = 0, const std::string& mark = "") {
  // The defaults of 0 and "" are a phone that saw no permission prompt. That is enough for a
  // question, but a permission prompt refuses it.
  return h.request(term, "choose", [&](auto& r) {
    r.choice = n;
    r.label = label;
    r.asked = asked;
    r.mark = mark;
  });
}

TEST(Choose, MovesTheHighlightThenConfirms) {
  const std::vector<std::string> rows = {"SQLite", "Postgres", "MySQL", "Type something else"};
  // The keys are the steps from the highlighted row to the chosen one, then Enter: from 1 to 3 is
  // Down, Down, Enter, and from 3 to 2 is Up, Enter. The free-text row is highlighted but not
  // confirmed. Number and label must both fit the screen, and case counts: "postgres" is not
  // "Postgres".
  struct Case {
    const char* name;
    std::string agent;
    int at;
    std::uint32_t choice;
    std::string label;
    std::string error;
    std::vector<std::string> typed;
  } cases[] = {
      {"down two", "claude", 1, 3, "MySQL", "", {"Down", "Down", "Enter"}},
      {"up one", "codex", 3, 2, "Postgres", "", {"Up", "Enter"}},
      {"already highlighted", "claude", 2, 2, "Postgres", "", {"Enter"}},
      {"free-text row", "claude", 1, 4, "Type something else", "", {"Down", "Down", "Down"}},
      {"label differs", "claude", 1, 2, "postgres", "the agent is no longer asking that", {}},
      {"no such number", "claude", 1, 7, "SQLite", "the agent is no longer asking that", {}},
  };
  for (const Case& c : cases) {
    KeysHost h;
    std::string term = h.menu(c.agent, "Which database?", rows, c.at);
    h.block(term, "question");
    auto chosen = choose(h, term, c.choice, c.label);
    if (c.error.empty()) {
      EXPECT_TRUE(chosen) << c.name << ": " << chosen.error().message;
      // EXPECT_TRUE doesn't stop the test, so the result is checked again before it is
      // dereferenced.
      if (chosen) {
        EXPECT_TRUE(chosen->is_null()) << c.name;
      }
    } else {
      ASSERT_FALSE(chosen) << c.name;
      EXPECT_EQ(chosen.error().message, c.error) << c.name;
    }
    EXPECT_EQ(h.keys_typed(term), c.typed) << c.name;
  }
}

TEST(Choose, NoneOfTheAboveInCodexTakesTextInstead) {
  KeysHost h;
  std::string term = h.menu("codex", "Which database?", {"SQLite", "None of the above"}, 1);
  auto chosen = choose(h, term, 2, "None of the above");
  ASSERT_TRUE(chosen) << chosen.error().message;
  // The highlight moves to the row and no Enter follows, as with the free-text row in the table
  // above.
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Down"}));
}

TEST(Choose, OpencodesNextOfATickListIsATab) {
  KeysHost h;
  // The "[ ]" rows make this a tick list. "Next" is then reached with one Tab, where the same
  // position in a plain list takes Down, Down, Enter.
  std::string term = h.menu("opencode", "Which colours?", {"[ ] Red", "[ ] Blue", "Next"}, 1);
  ASSERT_TRUE(choose(h, term, 3, "Next"));
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Tab"}));
  // Without tick rows it is an ordinary choice.
  KeysHost plain;
  term = plain.menu("opencode", "Which colour?", {"Red", "Blue", "Next"}, 1);
  ASSERT_TRUE(choose(plain, term, 3, "Next"));
  EXPECT_EQ(plain.keys_typed(term), (std::vector<std::string>{"Down", "Down", "Enter"}));
}

TEST(Choose, AHighlightThatNeverArrivesConfirmsNothing) {
  KeysHost h;
  std::string term = h.menu("claude", "Which database?", {"SQLite", "Postgres"}, 1, true);
  // The highlight stays on row 1, so an Enter would confirm SQLite when Postgres was asked for.
  auto chosen = choose(h, term, 2, "Postgres");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message, "the choice could not be made; nothing was confirmed");
  // Pressed again each half second it stood still, never confirmed.
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Down", "Down", "Down", "Down"}));
}

// Claude Code 2.1.358 draws its trust dialog a moment before it reads
// keys: a press that moved nothing is pressed again from where the
// highlight stands, and the choice is made.
TEST(Choose, KeysTheAgentDroppedArePressedAgain) {
  const std::vector<std::string> rows = {"No, exit", "Yes, I trust this folder", "Later"};
  KeysHost dropping;
  // The first two keys are logged but move nothing. The way from row 1 to row 3 is two Downs;
  // those are lost, two more make the move, and Enter follows, hence four Downs in the log.
  std::string term = dropping.menu("claude", "Trust this folder?", rows, 1, false, "--drop 2");
  ASSERT_TRUE(choose(dropping, term, 3, "Later"));
  EXPECT_EQ(dropping.keys_typed(term), (std::vector<std::string>{"Down", "Down", "Down", "Down", "Enter"}));

  // Drawn afresh as the choice is confirmed: made once more, and only once.
  KeysHost afresh;
  // The first Enter is met by a fresh drawing with row 1 highlighted, so Down and Enter are sent
  // once more.
  term = afresh.menu("claude", "Trust this folder?", rows, 1, false, "--afresh");
  ASSERT_TRUE(choose(afresh, term, 2, "Yes, I trust this folder"));
  EXPECT_EQ(afresh.keys_typed(term), (std::vector<std::string>{"Down", "Enter", "Down", "Enter"}));
  // Going to row 1 takes one Up, which shows that the repeated choice left the highlight on row 2.
  // A single Enter here shows that the repeat doesn't happen again.
  ASSERT_TRUE(choose(afresh, term, 1, "No, exit"));
  EXPECT_EQ(afresh.keys_typed(term), (std::vector<std::string>{"Up", "Enter"}));
}

// Claude Code draws its first dialog afresh a moment after it appears: an
// Enter pressed as soon as the highlight reached the choice lands after that,
// on the first row again, and for the trust dialog that row is "No, exit".
TEST(Choose, AnEnterWaitsUntilTheHighlightStaysOnTheChoice) {
  const std::vector<std::string> rows = {"No, exit", "Yes, I trust this folder"};
  KeysHost redrawing;
  std::string term = redrawing.menu("claude", "Trust this folder?", rows, 1, false, "--redraw 200");
  ASSERT_TRUE(choose(redrawing, term, 2, "Yes, I trust this folder"));
  // With this option the log also holds what the agent took as chosen, as "Chose N", beside the
  // keys.
  std::vector<std::string> typed = redrawing.keys_typed(term);
  ASSERT_FALSE(typed.empty());
  // Checks where the Enter landed and not how many moves it took, since that depends on when the
  // redraw falls between them.
  EXPECT_EQ(typed.back(), "Chose 2") << ::testing::PrintToString(typed);
  // Ending on the right row is not enough: an Enter on row 1 along the way would already have left
  // the dialog by "No, exit".
  EXPECT_EQ(std::count(typed.begin(), typed.end(), "Chose 1"), 0) << ::testing::PrintToString(typed);
}

TEST(Choose, AHookAskJustReportedOrOtherIsNotChosen) {
  KeysHost h;
  std::string term = h.menu("claude", "Which database?", {"SQLite", "Postgres"}, 1);
  // Sets what the hook last reported, and how long ago. The lock ends with the lambda, before the
  // choice that reads the record.
  auto record_ask = [&](std::string text, std::chrono::milliseconds age) {
    std::lock_guard lock(h.host->terminals.mutex);
    h.host->terminals.value.of(term).recorded_ask =
        RecordedAsk{{std::move(text)}, std::chrono::steady_clock::now() - age};
  };
  // The text fits the screen but the record is under 0.6 s old, so it counts as stale. The request
  // has to make its check within that time for the refusal to come.
  record_ask("Which database?", std::chrono::milliseconds(0));
  auto fresh = choose(h, term, 1, "SQLite");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message, "the agent is no longer asking that");
  // Old enough this time, but the text is not the question on the screen.
  record_ask("Which colour?", std::chrono::seconds(5));
  EXPECT_FALSE(choose(h, term, 1, "SQLite"));
  EXPECT_TRUE(h.keys_typed(term).empty());
  // One second is past the 0.6 s limit and the text agrees, so the choice goes through; row 1 is
  // already highlighted and Enter is enough.
  record_ask("Which database?", std::chrono::seconds(1));
  EXPECT_TRUE(choose(h, term, 1, "SQLite"));
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Enter"}));
}

TEST(Choose, APermissionPromptNeedsTheAnswerThePhoneSaw) {
  KeysHost h;
  std::string term = h.menu("claude", "Run make?", {"Yes", "No, and tell Claude what to do"}, 1);
  h.block(term, "permission");
  auto asks = h.request(term, "asks", [](auto&) {});
  ASSERT_TRUE(asks) << asks.error().message;
  std::uint64_t asked = asks->at("asked").as_uint64();
  std::string mark(asks->at("mark").as_string());
  // Choosing a row in a permission prompt is bound like "answer": both the time and the mark must
  // be those "asks" gave out, though number and label are right in these rows.
  struct Refused {
    const char* name;
    std::uint64_t asked;
    std::string mark;
  } refused[] = {{"nothing seen", 0, ""}, {"older", asked - 1, mark}, {"other mark", asked, "00"}};
  for (const Refused& c : refused) {
    EXPECT_FALSE(choose(h, term, 1, "Yes", c.asked, c.mark)) << c.name;
  }
  EXPECT_TRUE(h.keys_typed(term).empty());
  // The row is reached with the highlight and confirmed, so the log has Down and Enter and not the
  // Escape that a denying "answer" sends.
  auto chosen = choose(h, term, 2, "No, and tell Claude what to do", asked, mark);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Down", "Enter"}));
  // Marks the prompt as "answer" does, which is why the same choice is refused when it comes
  // again.
  EXPECT_TRUE(h.status(term).approval_sent);
  EXPECT_FALSE(choose(h, term, 2, "No, and tell Claude what to do", asked, mark));
  EXPECT_TRUE(h.keys_typed(term).empty());
}

TEST(Choose, AModelMenuGoesToThePicker) {
  KeysHost h;
  // The title has the words for effort and for this session only, so the missing menu id is what
  // stands in the way and not a menu of the wrong kind.
  std::string term =
      h.menu("claude", "Select model \u00b7 effort \u00b7 s to use this session only", {"Opus 4.8", "Sonnet 5"}, 1);
  // Without a menu id the phone is told to update, and nothing is pressed.
  auto chosen = choose(h, term, 1, "Opus 4.8");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message, "use an updated app or the terminal to change model settings");
  EXPECT_TRUE(h.keys_typed(term).empty());
}

// ---- the model picker ----

const std::vector<std::string> kModels = {"Opus 4.8", "Sonnet 5", "Haiku 4.5"};
// Holds the phrases key_menu_drivers() looks for; the tables leave out "effort" or the session
// words to take that ability away.
const std::string kSessionMenu = "Select model \u00b7 effort \u00b7 s to use this session only";

TEST(ModelPicker, ActionsPressExactlyTheirKeys) {
  // Focus moves the highlight and confirms nothing, and is refused when the row already has it.
  // Applying presses "s" and needs the highlight on the chosen row: it works at row 2 for choice 2
  // but not from row 1. A menu without the session words can still be cancelled, but not moved in.
  struct Case {
    const char* name;
    std::string title;
    int at;
    std::string key;  // "" for choose
    std::uint32_t choice;
    std::string error;
    std::vector<std::string> typed;
  } cases[] = {
      {"focus down two", kSessionMenu, 1, "model-focus", 3, "", {"Down", "Down"}},
      {"focus up one", kSessionMenu, 3, "model-focus", 2, "", {"Up"}},
      {"focus on the marker", kSessionMenu, 2, "model-focus", 2, std::string(kMenuChanged), {}},
      {"effort right", kSessionMenu, 1, "effort-right", 0, "", {"Right"}},
      {"effort left", kSessionMenu, 1, "effort-left", 0, "", {"Left"}},
      {"effort without the control",
       "Select model \u00b7 s to use this session only",
       1,
       "effort-left",
       0,
       std::string(kMenuChanged),
       {}},
      {"apply on the marker", kSessionMenu, 2, "", 2, "", {"s"}},
      {"apply off the marker", kSessionMenu, 1, "", 2, std::string(kMenuChanged), {}},
      {"cancel", kSessionMenu, 1, "model-cancel", 0, "", {"Escape"}},
      {"cancel without session-only", "Select model \u00b7 effort", 1, "model-cancel", 0, "", {"Escape"}},
      {"focus without session-only",
       "Select model \u00b7 effort",
       1,
       "model-focus",
       2,
       "this picker does not confirm that changes apply only to this session; use the terminal",
       {}},
  };
  for (const Case& c : cases) {
    KeysHost h;
    std::string term = h.menu("claude", c.title, kModels, c.at);
    // Taken from the same drawing the request will find, so a refusal comes from the action and
    // not from a menu that has changed since.
    h.sent_menu(term, "m1");
    auto answered = h.request(term, c.key.empty() ? "choose" : "press", [&](auto& r) {
      r.key = c.key;
      r.menu_id = "m1";
      if (c.choice > 0) {
        r.choice = c.choice;
        // Choices count from 1 and the list from 0: choice 3 is "Haiku 4.5". A choice of 0 leaves
        // number and label unset, for the actions that take none.
        r.label = kModels[c.choice - 1];
      }
    });
    if (c.error.empty()) {
      EXPECT_TRUE(answered) << c.name << ": " << answered.error().message;
      std::lock_guard lock(h.host->terminals.mutex);
      // A successful action uses up the snapshot, so the same menu id can't be played twice; the
      // phone needs a newly sent menu for the next step.
      EXPECT_FALSE(h.host->terminals.value.of(term).menu) << c.name;
    } else {
      ASSERT_FALSE(answered) << c.name;
      EXPECT_EQ(answered.error().message, c.error) << c.name;
    }
    EXPECT_EQ(h.keys_typed(term), c.typed) << c.name;
  }
}

TEST(ModelPicker, ApplyStartsThePickerAfresh) {
  KeysHost h;
  std::string term = h.menu("claude", kSessionMenu, kModels, 1);
  h.sent_menu(term, "m1");
  auto applied = h.request(term, "choose", [&](auto& r) {
    r.menu_id = "m1";
    r.choice = 1;
    r.label = kModels[0];
  });
  ASSERT_TRUE(applied) << applied.error().message;
  // Held to the end of the test, because record and picker below are references into the locked
  // table.
  std::lock_guard lock(h.host->terminals.mutex);
  const TerminalRecord& record = h.host->terminals.value.of(term);
  const std::optional<PickerState>& picker = record.picker;
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->session, "s1");
  EXPECT_GT(picker->opened_at, 0u);
  // Opening and last change carry one and the same time, so nothing has been changed in the new
  // picker yet.
  EXPECT_EQ(picker->opened_at, picker->changed_at);
  // The agent record starts afresh for the conversation at the same time.
  EXPECT_EQ(record.agent.session, "s1");
  EXPECT_EQ(record.agent.model_at, picker->opened_at);
  // What was known under the former model is gone too: the snapshot is empty and there is no
  // context figure until the agent reports again.
  EXPECT_EQ(record.agent.snapshot, AgentSnapshot{});
  EXPECT_FALSE(record.agent.context);
}

TEST(ModelPicker, RefusalsBeforeAnyKey) {
  // Each row breaks one condition of an otherwise good "effort-right": the request's menu id, the
  // stored snapshot, the conversation or the agent's state. The message tells which kind of
  // refusal it was, and no key may be typed.
  struct Case {
    const char* name;
    std::string menu_id;  // the request's
    std::string sent_id;  // the snapshot's; "" for none
    std::optional<AgentState> state;
    bool conversation = true;
    std::string error;
  } cases[] = {
      {"old app", "", "m1", std::nullopt, true, "use an updated app or the terminal to change model settings"},
      {"other snapshot", "m2", "m1", std::nullopt, true, std::string(kMenuChanged)},
      {"no snapshot", "m1", "", std::nullopt, true, std::string(kMenuChanged)},
      {"no conversation", "m1", "m1", std::nullopt, false, std::string(kMenuChanged)},
      {"working", "m1", "m1", AgentState::working, true,
       "wait for the agent to finish or answer its question before changing the model"},
  };
  for (const Case& c : cases) {
    KeysHost h;
    std::string term = h.menu("claude", kSessionMenu, kModels, 1);
    if (!c.sent_id.empty()) h.sent_menu(term, c.sent_id);
    // Has to follow sent_menu(), which needs the conversation for its snapshot; the menu was sent
    // and then the conversation went.
    if (!c.conversation) h.conversation.reset();
    if (c.state) set_terminal_status(h.host->terminals, term, TermStatus{.state = *c.state}, true);
    auto pressed = h.request(term, "press", [&](auto& r) {
      r.key = "effort-right";
      r.menu_id = c.menu_id;
    });
    ASSERT_FALSE(pressed) << c.name;
    EXPECT_EQ(pressed.error().message, c.error) << c.name;
    EXPECT_TRUE(h.keys_typed(term).empty()) << c.name;
  }
}

TEST(ModelPicker, CodexMenusOnlyCancel) {
  KeysHost h;
  // The title is the one Claude accepts for the same action, so the refusal below comes from the
  // agent and not from the words on the screen.
  std::string term = h.menu("codex", kSessionMenu, kModels, 1);
  h.sent_menu(term, "m1");
  auto focus = h.request(term, "press", [&](auto& r) {
    r.key = "model-focus";
    r.menu_id = "m1";
    r.choice = 2;
    r.label = kModels[1];
  });
  ASSERT_FALSE(focus);
  EXPECT_EQ(focus.error().message,
            "this picker does not confirm that changes apply only to this session; use the terminal");
  EXPECT_TRUE(h.keys_typed(term).empty());
  // Sent again so that the cancel has a current snapshot, whatever the refused focus did to the
  // first.
  h.sent_menu(term, "m1");
  EXPECT_TRUE(h.request(term, "press", [](auto& r) {
    r.key = "model-cancel";
    r.menu_id = "m1";
  }));
  EXPECT_EQ(h.keys_typed(term), (std::vector<std::string>{"Escape"}));
}

}  // namespace
}  // namespace corvanel::daemon
