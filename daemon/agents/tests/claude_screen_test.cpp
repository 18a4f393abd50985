// Claude Code's screen readers over screens captured from a tmux pane
// (tests/support/claude/capture-screen draws each one), and small drawn
// lines for the edge cases of single rows.
#include "daemon/agents/claude/screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.hpp"

namespace corvanel::daemon {
namespace {

// Bytes are read unchanged, so escape sequences and line ends reach the readers as the fixture
// holds them. A file that does not open is a non-fatal failure with its name: the function then
// returns an empty string and the test goes on with that.
std::string screen(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/screens/" + name + ".txt", std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The count is of pieces, not bytes. The rule character takes three bytes in UTF-8, so 40 of them
// make a string of 120 bytes that is 40 columns wide.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Long enough to be read as a rule, where nine characters are not. The readers find a box or
// dialog by such rows, so nearly every drawn screen below starts from this one.
const std::string kRule = repeat("\u2500", 40);

using Lines = std::vector<std::string>;

// Runs the box, empty and busy readers over the same capture, since the three answers are
// independent: a box can be empty while Claude Code is at work, as in "working".
TEST(ClaudeScreen, InputBoxOfCapturedScreens) {
  struct Case {
    std::string name;
    std::optional<Lines> box;
    bool empty;
    bool busy;
  };
  // Box rows come back with the prompt mark and the indent of a wrapped row still on them, so "
  // is refused" keeps its two blanks. The rules themselves are not part of the box.
  std::vector<Case> cases = {
      {"idle-banner", Lines{"\u276F Try \"write a test for the parser\""}, true, false},
      {"input-wrapped",
       Lines{"\u276F please look at the failing upload test and tell me why the second request", "  is refused"},
       false, false},
      {"working", Lines{"\u276F"}, true, true},
      {"reply-queued", Lines{"\u276F"}, true, true},
      // A dialog stands where the box was.
      {"question-long", std::nullopt, true, false},
      {"permission-write", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    std::string text = screen(c.name);
    auto box = read_claude_prompt(text);
    EXPECT_EQ(box, c.box) << c.name;
    // A screen without a box is judged here as a box with no rows, which counts as empty. That is
    // why the two dialogs expect true, and why an empty answer alone does not tell that there is a
    // box to type into.
    EXPECT_EQ(claude_input_is_empty(box.value_or(Lines{})), c.empty) << c.name;
    EXPECT_EQ(claude_screen_busy(text), c.busy) << c.name;
  }
}

TEST(ClaudeScreen, BoxesBetweenRules) {
  // Four rules enclose two marked boxes and, between them, a "note" row without a mark. The lower
  // box has to win, because older output above may itself contain something drawn like a box.
  std::string two = kRule + "\n\u276F upper\n" + kRule + "\nnote\n" + kRule + "\n\u276F lower\n" + kRule + "\n";
  EXPECT_EQ(read_claude_prompt(two), Lines{"\u276F lower"});
  // Adjacent rules make no box; the pair above them is tried.
  std::string adjacent = kRule + "\n\u276F kept\n" + kRule + "\n" + kRule + "\n";
  EXPECT_EQ(read_claude_prompt(adjacent), Lines{"\u276F kept"});
  // A box needs both parts: here the rules are there but no row has the mark, and in the next
  // check the mark is there but no rule stands above it.
  EXPECT_EQ(read_claude_prompt(kRule + "\nno mark\n" + kRule + "\n"), std::nullopt);
  EXPECT_EQ(read_claude_prompt("\u276F alone\n" + kRule + "\n"), std::nullopt);
  // Nine rule characters are not a rule.
  std::string short_rule = repeat("\u2500", 9);
  EXPECT_EQ(read_claude_prompt(short_rule + "\n\u276F x\n" + short_rule + "\n"), std::nullopt);
}

// The two readers are not opposites. A box with the "Try" hint counts as empty and still has text,
// so a caller has to choose the question it means to ask.
TEST(ClaudeScreen, EmptyBoxAndPlaceholder) {
  struct Case {
    Lines box;
    bool empty;
    bool has_text;
  };
  // Repeated marks and blank rows count as nothing typed. Between mark and hint a plain or a
  // no-break space is accepted, but a tab makes the row ordinary text.
  std::vector<Case> cases = {
      {{}, true, false},
      {{"\u276F\u276F  ", "   "}, true, false},
      {{"\u276F Try \"fix lint\""}, true, true},
      {{"\u276F\u00A0Try \"fix lint\""}, true, true},
      {{"\u276F\tTry \"fix lint\""}, false, true},
      {{"\u276F hello", ""}, false, true},
      // The placeholder as the second row of two is text.
      {{"\u276F", "\u276F Try \"fix lint\""}, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claude_input_is_empty(c.box), c.empty) << ::testing::PrintToString(c.box);
    EXPECT_EQ(claude_prompt_has_text(c.box), c.has_text) << ::testing::PrintToString(c.box);
  }
  // Three ways to miss the hint: the closing quote is absent, the word is cut off before it is
  // complete, and the leading mark is absent.
  EXPECT_FALSE(is_claude_try_hint("\u276F Try \"unclosed"));
  EXPECT_FALSE(is_claude_try_hint("\u276F Tr"));
  EXPECT_FALSE(is_claude_try_hint("Try \"x\""));
}

// Styled captures of Claude Code 2.1.358 (capture-pane -e) after its "Not
// logged in" error: the dim placeholder is no draft, typed text is, and so
// is a plain capture that shows no attributes.
TEST(ClaudeScreen, DimPlaceholderOfTheStyledCapture) {
  // Does for the .ansi files what screen() does for the plain ones. The escape sequences must stay
  // in the text, because the placeholder test depends on them.
  auto styled = [](const std::string& name) {
    std::ifstream in(std::string(FIXTURES_DIR) + "/styled/" + name + ".ansi", std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  // The rule is dim as well, so these cases also show that the box is found through style
  // sequences and that dim text outside the prompt row does not decide the answer.
  const std::string rule = "\x1b[2m" + kRule + "\x1b[0m\n";
  struct Case {
    std::string name;
    std::string screen;
    bool placeholder;
  };
  // The accepted rows have one line of dim text after the mark. Normal text before a dim part, an
  // inverse letter in third place, or a second dim row each turn the answer to false. In the
  // inverse case, 0;7 ends the dim style before the letter c.
  std::vector<Case> cases = {
      {"not logged in", styled("real-not-logged-in"), true},
      {"draft after the error", styled("real-draft-after-error"), false},
      {"empty box, cursor only", styled("real-home"), false},
      {"dim without a drawn cursor", rule + "\u276F \x1b[2mTry \"fix lint\"\x1b[0m\n" + rule, true},
      {"typed text, a dim suggestion after it", rule + "\u276F fix\x1b[2m the tests\x1b[0m\n" + rule, false},
      {"an inverse letter past the first", rule + "\u276F \x1b[2mab\x1b[0;7mc\x1b[0m\n" + rule, false},
      {"two rows", rule + "\u276F \x1b[2mone\n  two\x1b[0m\n" + rule, false},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_prompt_is_placeholder(c.screen), c.placeholder) << c.name;
  std::string plain = styled("real-not-logged-in");
  // Removes each style sequence from its escape byte up to and including the next m. For "\x1b[2m"
  // at position 0 the m is at 3, so 3 - 0 + 1 = 4 bytes go. This relies on every sequence in the
  // capture ending in m.
  for (std::size_t at; (at = plain.find("\x1b[")) != std::string::npos;) plain.erase(at, plain.find('m', at) - at + 1);
  EXPECT_FALSE(claude_prompt_is_placeholder(plain));
  // The plain box of the same screen reads as text: the style is what tells.
  auto box = read_claude_prompt(plain);
  // The box is dereferenced next, so a missing one has to end the test here.
  ASSERT_TRUE(box);
  EXPECT_TRUE(claude_prompt_has_text(*box));
}

TEST(ClaudeScreen, SpinnerLines) {
  struct Case {
    std::string line;
    bool spinner;
    bool glyph;
  };
  std::vector<Case> cases = {
      {"  esc to interrupt", true, false},
      {"esc to interrupt", false, false},
      {"\u2733 Working\u2026 (esc to interrupt)", false, true},
      {" \u2733 Working\u2026 (esc to interrupt)", true, false},
      {"  Brewing \u00B7 esc to int\u2026", true, false},
      {"  Brewing \u00B7 e\u2026", false, false},
      {"  Brewing \u00B7 esc to go\u2026", false, false},
      {"", false, false},
      {"\u273D Thinking", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_claude_spinner_line(c.line), c.spinner) << c.line;
    EXPECT_EQ(starts_with_spinner_glyph(c.line), c.glyph) << c.line;
    // A row of either kind makes the screen busy. The row stands below "top", so the search has to
    // go past the first line of the capture.
    EXPECT_EQ(claude_screen_busy("top\n" + c.line + "\n"), c.spinner || c.glyph) << c.line;
  }
}

TEST(ClaudeScreen, SpinnerStatus) {
  // The time "1m 5s" is returned as 1 * 60 + 5 = 65 seconds, and the token text keeps its arrow
  // and its "k" rather than becoming a number.
  EXPECT_EQ(read_claude_spinner_status(screen("working")),
            (SpinnerStatus{.secs = 65, .verb = "Brewing", .tokens = "\u2191 1.2k"}));
  struct Case {
    std::string line;
    std::optional<SpinnerStatus> status;
  };
  // Parts that are absent leave their field empty without losing the status: no verb gives an
  // empty string, no time gives nullopt. A complete "4 tokens" yields "4", but the cut "1.2k tok"
  // yields no tokens. The bare interrupt hint marks a busy screen and yet gives no status at all.
  std::vector<Case> cases = {
      // Cut inside the token count: the last part goes.
      {"\u273B Brewing\u2026 (1m 5s \u00B7 \u2191 1.2k tok", SpinnerStatus{.secs = 65, .verb = "Brewing", .tokens = ""}},
      {"\u00B7 \u2026 (2h)", SpinnerStatus{.secs = 7200, .verb = "", .tokens = ""}},
      {"\u00B7 \u2026 Sketching", SpinnerStatus{.secs = std::nullopt, .verb = "", .tokens = ""}},
      {"\u2722 Thinking\u2026", SpinnerStatus{.secs = std::nullopt, .verb = "Thinking", .tokens = ""}},
      {"\u2722 Rechnen f\u00FCr\u2026 (3s \u00B7 4 tokens)", SpinnerStatus{.secs = 3, .verb = "Rechnen f\u00FCr", .tokens = "4"}},
      {"  esc to interrupt", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_claude_spinner_status(c.line + "\n"), c.status) << c.line;
}

TEST(ClaudeScreen, Durations) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> secs;
  };
  // Zero seconds is a real answer and differs from nullopt, which stands for unreadable text. The
  // largest 64-bit value is accepted and one more is refused. The last case fits as a number but
  // overflows once multiplied by 3600; wrapping around would report a wrong time instead of none.
  std::vector<Case> cases = {
      {"1m 5s", 65},           {" +2h ", 7200},   {"0s", 0},       {"", std::nullopt},
      {"  ", std::nullopt},    {"s", std::nullopt}, {"+s", std::nullopt}, {"5d", std::nullopt},
      {"1x5s", std::nullopt},  {"-5s", std::nullopt},
      {"18446744073709551615s", 18446744073709551615ull}, {"18446744073709551616s", std::nullopt},
      {"307445734561825861h", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_duration_secs(c.text), c.secs) << c.text;
}

TEST(ClaudeScreen, Pasting) {
  // The notice is sixth from the bottom here and is still seen. One more row pushes it to seventh,
  // where it no longer counts, so an old notice further up does not hold the paste state.
  std::string bottom = "Pasting text\u2026\n1\n2\n3\n4\n5\n";
  EXPECT_TRUE(claude_is_pasting(bottom));
  EXPECT_FALSE(claude_is_pasting(bottom + "6\n"));
  EXPECT_FALSE(claude_is_pasting(screen("input-wrapped")));
}

TEST(ClaudeScreen, LiveReply) {
  struct Case {
    std::string name;
    std::string reply;
  };
  // The reply loses its bullet and its two-blank indent but keeps its line breaks and the empty
  // row between paragraphs. Where no live reply can be read the result is an empty string, not an
  // optional.
  std::vector<Case> cases = {
      {"reply-queued", "The parser reads one line at a time and keeps\nthe state of the open block.\n\nIt never looks back."},
      {"tool-call", ""},
      // The spinner's own line stands between the reply and the box.
      {"working", ""},
      // No working hint at or below the box.
      {"input-wrapped", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(read_claude_live_reply(screen(c.name)), c.reply) << c.name;

  // Twenty rows exceed what is shown, so this checks which end is kept.
  std::string long_reply = "\u23FA line 1\n";
  for (int i = 2; i <= 20; ++i) long_reply += "  line " + std::to_string(i) + "\n";
  // The hint below the box is needed: without a sign of work there, the reply would be read as
  // empty.
  std::string shown = read_claude_live_reply(long_reply + kRule + "\n\u276F\n" + kRule + "\n  esc to interrupt\n");
  std::string last;
  // Builds rows 9 to 20, the last twelve of the twenty. The line break goes before each row except
  // the first, so the expected text has none at its end.
  for (int i = 9; i <= 20; ++i) last += (i > 9 ? "\n" : "") + std::string("line ") + std::to_string(i);
  EXPECT_EQ(shown, last);
}

// Claude Code 2.1.358 at work with a message queued: the turn's own
// message above it is no queued one, and its box shows a placeholder.
TEST(ClaudeScreen, QueuedMessages) {
  struct Case {
    std::string name;
    std::string queued;
  } cases[] = {
      {"real-queued", "and a second one"},
      {"reply-queued", "also check the writer"},
      {"working", ""},
      {"input-wrapped", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(read_claude_queued(screen(c.name)), c.queued) << c.name;
  // Two queued messages come back as one text joined by a line break. The first is wrapped, so its
  // second row loses the indent, and both "Queued" rows are dropped, with or without the key hint.
  // The spinner row below them ends the list.
  std::string two = "\u276F fix the\n  parser\n  \u23BF  Queued \u00b7 ctrl+x ctrl+s to send now\n\u276F then the writer\n"
                    "  \u23BF  Queued\n\u00b7 Puttering\u2026\n" +
                    kRule + "\n\u276F \n" + kRule + "\n";
  EXPECT_EQ(read_claude_queued(two), "fix the\nparser\nthen the writer");
}

TEST(ClaudeScreen, TypedTextStillShown) {
  std::string text = kRule + "\n\u276F hi\n" + kRule + "\n";
  // Row 1 is the prompt row, as the rule above it is row 0. Column 4 is just past the text: one
  // column for the mark, one for the space and two for "hi".
  Cursor at_end{.visible = true, .x = 4, .y = 1};
  // Answers 1 only when everything agrees. Each of the following checks changes one thing from
  // this call, so a different answer can be traced to that change.
  EXPECT_EQ(claude_prompt_matches_snapshot(text, 1, text, at_end, true), 1);
  EXPECT_EQ(claude_prompt_matches_snapshot(text, 1, text, at_end, false), 2);
  // One blank added after the last row is enough for 2, although the box itself is the same: the
  // whole texts are compared.
  EXPECT_EQ(claude_prompt_matches_snapshot(text, 1, text + " ", at_end, true), 2);
  // Column 2 is the start of the input, directly after the mark and its space, and has its own
  // answer, 0. Column 3, between the two letters, gives 2 like the other mismatches.
  EXPECT_EQ(claude_prompt_matches_snapshot(text, 1, text, Cursor{.visible = true, .x = 2, .y = 1}, true), 0);
  EXPECT_EQ(claude_prompt_matches_snapshot(text, 1, text, Cursor{.visible = false, .x = 4, .y = 1}, true), 2);
  EXPECT_EQ(claude_prompt_matches_snapshot(text, 1, text, Cursor{.visible = true, .x = 3, .y = 1}, true), 2);
  // Row 5 lies below the last row of this three-row screen, so the row number has to be checked
  // before a line is looked up.
  EXPECT_EQ(claude_prompt_matches_snapshot(text, 5, text, Cursor{.visible = true, .x = 4, .y = 5}, true), 2);
  // The accented letter is one column but two bytes, so the cursor at column 4 still stands at the
  // end as drawn. The answer is nevertheless 2, not 1.
  std::string other = kRule + "\n\u276F h\u00E9\n" + kRule + "\n";
  EXPECT_EQ(claude_prompt_matches_snapshot(other, 1, other, at_end, true), 2);
}

TEST(ClaudeScreen, KeystrokeTexts) {
  // One digit, one escape and any of these texts with a line break count as keystrokes. Two
  // digits, two escapes, a plain letter and the empty text do not.
  for (std::string_view text : {"1", "\x1b", "a\nb", "\r"}) EXPECT_TRUE(is_keystroke_text(text)) << text;
  for (std::string_view text : {"12", "a", "", "\x1b\x1b"}) EXPECT_FALSE(is_keystroke_text(text)) << text;
}

TEST(ClaudeDialogs, BoxAndMoreRows) {
  struct Case {
    std::string text;
    bool box;
    bool more;
  };
  std::string rule = kRule + "\n";
  // The box is known by "esc to cancel" below the rule, even when the words wrap onto two rows.
  // The "more" row needs a count: a plus sign is allowed, a minus sign or no number is not, and
  // 4294967295 is the largest accepted, the limit of 32 bits.
  std::vector<Case> cases = {
      {rule + "  \u2193 3 more\nesc to\ncancel\n", true, true},
      {rule + "  \u2193 +3 more\nesc to cancel\n", true, true},
      {rule + "  \u2193 more\nesc to cancel\n", true, false},
      {rule + "  \u2193 -3 more\nesc to cancel\n", true, false},
      {rule + "  \u2193 4294967295 more\nesc to cancel\n", true, true},
      {rule + "  \u2193 4294967296 more\nesc to cancel\n", true, false},
      {rule + "  \u2193 3 more\nesc to close\n", false, false},
      // Rows above the last rule do not count.
      {"  \u2193 3 more\n" + rule + "esc to cancel\n", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claude_box_lines(c.text).has_value(), c.box) << c.text;
    // Without a box there are no more rows either: "3 more" above "esc to close" gives false for
    // both.
    EXPECT_EQ(claude_list_has_more(c.text), c.more) << c.text;
  }
  EXPECT_TRUE(claude_list_has_more(screen("question-long")));
  EXPECT_TRUE(claude_list_has_more(screen("model-menu")));
  EXPECT_FALSE(claude_list_has_more(screen("permission-write")));
}

TEST(ClaudeDialogs, RuleLinesUnlessContentScrolls) {
  // The same row is a rule in one capture and not in the other, so the answer depends on the whole
  // screen. Nine characters fail whatever the screen holds.
  EXPECT_TRUE(is_rule_line(screen("permission-write"), kRule));
  EXPECT_FALSE(is_rule_line(screen("permission-scrolled"), kRule));
  EXPECT_FALSE(is_rule_line("", repeat("\u2500", 9)));
}

TEST(ClaudeDialogs, ChoiceListsOfCapturedScreens) {
  struct Case {
    std::string name;
    std::optional<Question> question;
  };
  // The number appears twice on purpose: n carries it as a value, and the label keeps the "1. "
  // that the screen shows.
  auto choice = [](std::string label, std::uint32_t n, bool marked = false) {
    return Choice{.n = n, .label = std::move(label), .marked = marked};
  };
  // The first row of the text above the choices becomes asks, and about holds all of it, that
  // first row included. A wrapped label is joined with a blank. In "plan" the numbered steps
  // between the dashed lines stay in about, so a number at the start of a row does not by itself
  // make a choice.
  std::vector<Case> cases = {
      // Taller than the window: its top with the rule scrolled away.
      {"question-long",
       Question{.asks = "Which database should the service use for its records? It keeps",
                .about = "Which database should the service use for its records? It keeps\nabout a million rows.",
                .choices = {choice("1. Option number 1", 1), choice("2. Option number 2", 2),
                            choice("3. Option number 3", 3), choice("4. Postgres", 4, true),
                            choice("5. Option number 5", 5), choice("6. Option number 6", 6),
                            choice("7. Option number 7", 7)}}},
      // The second label wrapped at the window's edge.
      {"choice-wrapped",
       Question{.asks = "Which way should the migration go?",
                .about = "Which way should the migration go?",
                .choices = {choice("1. Drop the table", 1, true),
                            choice("2. Keep the current layout and move every old record into the new table at once", 2),
                            choice("3. Type something else", 3)}}},
      {"plan",
       Question{.asks = "Ready to code?",
                .about = "Ready to code?\n\nHere is Claude's plan:\n" + repeat("\u254C", 80) +
                         "\nAdd a login page\n\n1. A form with name and password\n2. A session cookie\n" +
                         repeat("\u254C", 80) + "\n\nWould you like to proceed?",
                .choices = {choice("1. Yes, and auto-accept edits", 1, true),
                            choice("2. Yes, and manually approve edits", 2), choice("3. No, keep planning", 3),
                            choice("4. Tell Claude what to change", 4)}}},
      // An open input box means no dialog.
      {"idle-banner", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(claude_screen_prompt(screen(c.name)), c.question) << c.name;
}

TEST(ClaudeDialogs, ChoiceListEdges) {
  std::string rule = kRule + "\n";
  // The same continuation row under a short row is a choice of its own.
  auto short_rows = claude_screen_prompt(rule + "Pick\n \u276F 1. a\n   2. b\n   once\n");
  ASSERT_TRUE(short_rows);
  EXPECT_EQ(short_rows->choices.size(), 3u);
  // The row has no number of its own and takes the next one, 3, after choices 1 and 2.
  EXPECT_EQ(short_rows->choices[2], (Choice{.n = 3, .label = "once", .marked = false}));
  // The marked row last marks the last choice; one row is no list.
  auto last = claude_screen_prompt(rule + "Pick\n   1. a\n \u276F 2. b\n");
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->choices.back().marked);
  EXPECT_FALSE(last->choices.front().marked);
  EXPECT_EQ(claude_screen_prompt(rule + "Pick\n \u276F 1. a\n"), std::nullopt);
  // A marked row without a leading blank is not one.
  EXPECT_EQ(claude_screen_prompt(rule + "Pick\n\u276F 1. a\n  2. b\n"), std::nullopt);
  // The choices start directly below the rule, so there is no title to read. The list is still
  // returned, with a fixed sentence in asks and an empty about.
  auto untitled = claude_screen_prompt(rule + " \u276F 1. a\n   2. b\n");
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->asks, "A choice is asked for");
  EXPECT_EQ(untitled->about, "");
  auto long_title = claude_screen_prompt(rule + repeat("q", 200) + "\n \u276F 1. a\n   2. b\n");
  ASSERT_TRUE(long_title);
  // The title is cut to 120 characters with the ellipsis counted in: 119 letters and the mark.
  EXPECT_EQ(long_title->asks, repeat("q", 119) + "\u2026");
}

TEST(ClaudeDialogs, CheckboxLabelsFromTheHook) {
  // In the raw string \t is a JSON escape, so the parsed description holds a real tab, and two
  // blanks at its end. Both matter for the third choice below.
  std::string expected =
      R"([{"question":"Which?","options":[{"label":"Fast path","description":"skips\tthe cache  "},)"
      R"({"label":"Slow","description":"reads all"}]}])";
  std::vector<Choice> choices = {{1, "[ ] Fast path skips the", false},
                                 {2, "[\u2714] Slow reads all", true},
                                 {3, "[ ] Fastpath\nskips the\tcache", false},
                                 {4, "Other", false}};
  // Labels are rewritten in place where the row, compared without blanks, equals an option's label
  // and description together.
  read_claude_checkboxes(choices, expected);
  // The row stops before "cache", so it does not cover the whole description and is left as it
  // was.
  EXPECT_EQ(choices[0].label, "[ ] Fast path skips the");
  EXPECT_EQ(choices[1].label, "[\u2714] Slow\nreads all");
  // The row differs from the option only in blanks, so the hook's wording replaces it: "Fastpath"
  // gets its space back. The description's tab is removed, which joins "skips" and "the", and its
  // trailing blanks go.
  EXPECT_EQ(choices[2].label, "[ ] Fast path\nskipsthe cache");
  EXPECT_EQ(choices[3].label, "Other");
  // Broken JSON, an object where a list is expected and an empty text must each leave the labels
  // alone, including those already rewritten above.
  std::vector<Choice> kept = choices;
  for (std::string_view bad : {"{not json", R"({"a":1})", ""}) {
    read_claude_checkboxes(choices, bad);
    EXPECT_EQ(choices, kept) << bad;
  }
}

TEST(ClaudeDialogs, ChoiceKinds) {
  struct Case {
    std::string label;
    bool free_text;
  };
  // The first line of the label decides, after an optional checkbox with a blank behind it. The
  // wording must match to its end: "Type something more" is an ordinary choice, and so is a
  // checkbox without its blank.
  std::vector<Case> cases = {
      {"Type something else.", true},  {"[ ] Type something", true},
      {"[\u2714] Type something", true}, {"Tell Claude what to change\nshift+tab to approve", true},
      {"Type something more", false},  {"Tell Claude what to change now", false},
      {"[ ]Type something", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_free_text_choice(c.label), c.free_text) << c.label;

  // Numbers the labels from 1 in the order given, as a dialog does, and marks none of them.
  auto question = [](std::vector<std::string> labels) {
    Question q;
    std::uint32_t n = 0;
    for (std::string& label : labels) q.choices.push_back(Choice{.n = ++n, .label = std::move(label), .marked = false});
    return q;
  };
  // A middle choice is allowed as long as the list starts with a bare "Yes" and ends with a "No"
  // choice. "Yes please" fails at the start and "Nope" at the end; extra lines under "Yes" do not
  // matter.
  EXPECT_TRUE(classify_yes_no(question({"Yes", "Yes, and don't ask again", "No, and tell Claude"})));
  EXPECT_TRUE(classify_yes_no(question({"Yes\nrun it", "No"})));
  EXPECT_FALSE(classify_yes_no(question({"Yes please", "No"})));
  EXPECT_FALSE(classify_yes_no(question({"Yes", "Nope"})));
  // A question without choices has no first or last entry to look at and must give false.
  EXPECT_FALSE(classify_yes_no(Question{}));
  // The word has to end after "No": the end of the label or a comma will do, but "Nothing" only
  // begins with the same letters.
  EXPECT_TRUE(starts_with_no("No"));
  EXPECT_TRUE(starts_with_no("No, stop"));
  EXPECT_FALSE(starts_with_no("Nothing"));
}

TEST(ClaudeModelMenu, OpenAndRead) {
  std::string menu = screen("model-menu");
  EXPECT_TRUE(claude_model_menu_open(menu));
  EXPECT_FALSE(claude_model_menu_open(screen("question-long")));
  // The effort comes from the screen alone. The other two fields stay false without a question,
  // although the capture is the same one that sets them in the next check.
  EXPECT_EQ(read_claude_model_menu(menu, std::nullopt),
            (ModelMenu{.menu_effort = "High", .can_adjust_effort = false, .session_only = false}));
  // The title is compared without regard to case, and a match sets both flags. It may also be a
  // later line of about with blanks around it, as in the question after this one.
  Question asked{.asks = "SELECT MODEL"};
  EXPECT_EQ(read_claude_model_menu(menu, asked),
            (ModelMenu{.menu_effort = "High", .can_adjust_effort = true, .session_only = true}));
  Question titled{.asks = "Models", .about = "Models\n  Select Model  "};
  EXPECT_EQ(read_claude_model_menu(menu, titled)->session_only, true);
  EXPECT_EQ(read_claude_model_menu(screen("question-long"), std::nullopt), std::nullopt);

  std::string rule = kRule + "\n";
  std::string footer = "s to use this session only \u00B7 enter to save \u00B7 esc to cancel\n";
  // The smallest list that counts as the menu together with the footer: title, marked row and a
  // "more" row. Leaving out the "more" row makes it no model menu.
  std::string list = " Select model\n \u276F 1. Opus\n   \u2193 2 more\n";
  // An edge row below the title closes the menu.
  std::string edged = rule + " Select model\n" + repeat("\u2594", 10) + "\n \u276F 1. Opus\n   \u2193 2 more\n" + footer;
  EXPECT_TRUE(claude_model_menu_open(rule + list + footer));
  EXPECT_FALSE(claude_model_menu_open(edged));
  EXPECT_FALSE(claude_model_menu_open(rule + " Select model\n \u276F 1. Opus\n" + footer));
  // A cut effort word gives none; the next row up is read.
  std::string efforts = rule + list + " Low effort  \u2190/\u2192 to adjust\n Hig\u2026 effort  \u2190/\u2192 to adjust\n" + footer;
  EXPECT_EQ(read_claude_model_menu(efforts, std::nullopt)->menu_effort, "Low");
  // An effort row without the arrow hint is not taken, but the menu itself is still read, so only
  // this field is empty.
  EXPECT_EQ(read_claude_model_menu(rule + list + " High effort\n" + footer, std::nullopt)->menu_effort, std::nullopt);
}

TEST(ClaudeHeader, ModeEffortAndBanner) {
  std::string idle = screen("idle-banner");
  AgentSnapshot known;
  read_claude_header(idle, known, true);
  EXPECT_EQ(known.permission, "plan");
  EXPECT_EQ(known.effort, "medium");
  EXPECT_EQ(known.model, "Opus 4.8");
  AgentSnapshot without_banner;
  // With false as the last argument the banner is skipped, so the model on the same screen stays
  // unset.
  read_claude_header(idle, without_banner, false);
  EXPECT_EQ(without_banner.model, std::nullopt);
  // "⏵⏵" without " mode on" leaves the mode as it was.
  AgentSnapshot kept{.permission = "plan"};
  read_claude_header(screen("input-wrapped"), kept, true);
  EXPECT_EQ(kept.permission, "plan");
  // No input box: nothing is read.
  AgentSnapshot none;
  read_claude_header(screen("model-menu"), none, true);
  // The whole snapshot is compared, so a value written to another field by mistake would show here
  // too.
  EXPECT_EQ(none, AgentSnapshot{});

  std::string box = kRule + "\n\u276F\n" + kRule + "\n";
  struct Case {
    std::string text;
    AgentSnapshot before;
    AgentSnapshot after;
  };
  std::string banner = "\u2590\u259B\u2588\u2588\u2588\u259B\u2588 Claude Code v2.1.0\n";
  std::string with_effort = "\u259D\u259C\u2588\u2588\u2588\u2588\u2588\u2588\u2580 Sonnet 5 with low effort \u00B7 API\n";
  // Each case starts from before and compares the result with after, because the reader merges
  // into what is known. An effort already present wins over the banner's. A mode row with an
  // unacceptable name clears the old mode, unlike a row without " mode on". The model row needs
  // its middle dot, and is read as fifth row from the top but not as sixth.
  std::vector<Case> cases = {
      {banner + with_effort + box, {}, {.model = "Sonnet 5", .effort = "low"}},
      {banner + with_effort + box, {.effort = "max"}, {.model = "Sonnet 5", .effort = "max"}},
      {banner + "Opus 5 \u00B7 Claude Pro\n" + box, {}, {.model = "Opus 5"}},
      {banner + "Opus 5\n" + box, {}, {}},
      // Texts that fail the safety test of shown model texts are not taken.
      {banner + "ops@example.com \u00B7 Team\n" + box, {}, {}},
      {banner + "Opus 5 with /tmp/x effort \u00B7 Team\n" + box, {}, {.model = "Opus 5"}},
      {box + "  \u23F8 sk-live mode on\n", {.permission = "plan"}, {}},
      {"\n\n\n" + banner + "Opus 5 \u00B7 Pro\n" + box, {}, {.model = "Opus 5"}},
      {"\n\n\n\n" + banner + "Opus 5 \u00B7 Pro\n" + box, {}, {}},
      {box + "  \u23F8 auto accept mode on (shift+tab)\n", {}, {.permission = "auto accept"}},
      {box + "  \u23F8 " + repeat("x", 151) + " mode on\n", {.permission = "plan"}, {}},
      // Seventh from the bottom, then sixth.
      {box + "  \u25D0 high \u00B7 /effort\n\n\n\n\n\n\n", {}, {}},
      {box + "  \u25D0 high \u00B7 /effort\n\n\n\n\n\n", {}, {.effort = "high"}},
  };
  for (const Case& c : cases) {
    // The reader writes into its argument, so it gets a copy and the table stays as listed.
    AgentSnapshot snapshot = c.before;
    read_claude_header(c.text, snapshot, true);
    EXPECT_EQ(snapshot, c.after) << c.text;
  }
}

TEST(ClaudeApproval, PermissionDialogs) {
  std::string write = screen("permission-write");
  // The start that each result of this capture shares: question first, then the header rows, then
  // the content. On the screen the question stands below the content, so the reader changes the
  // order.
  const std::string question = "Do you want to create hello.py?\n\nCreate file\nnotes/hello.py\n\n";
  struct Case {
    std::string name;
    std::string expected;
    std::optional<ApprovalText> text;
  };
  // A detail that does not match leaves the shown text in place but makes whole false, and an
  // empty detail leaves the judgement to the screen. For the scrolled dialog the matching detail
  // ends in the rows still visible, so it replaces them and the scroll row, and brings back step
  // 1.
  std::vector<Case> cases = {
      // The hook's own detail, equal apart from blanks and line breaks.
      {"permission-write", "1 def hello():\n2     return 'hi'\n\n",
       ApprovalText{.about = question + "1 def hello():\n2     return 'hi'", .whole = true}},
      {"permission-write", "1 print('other')",
       ApprovalText{.about = question + "1 def hello():\n2     return 'hi'", .whole = false}},
      {"permission-write", "", ApprovalText{.about = question + "1 def hello():\n2     return 'hi'", .whole = true}},
      // Its top scrolled away: the scroll row goes first.
      {"permission-scrolled", "",
       ApprovalText{.about = "Do you want to proceed?\n\n\u2191 4 more lines\necho step 5\necho step 6\necho step 7",
                    .whole = false}},
      {"permission-scrolled", "echo step 1\necho step 5\necho step 6\necho step 7\n",
       ApprovalText{.about = "Do you want to proceed?\n\necho step 1\necho step 5\necho step 6\necho step 7",
                    .whole = true}},
      {"idle-banner", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_claude_approval(screen(c.name), c.expected), c.text) << c.name;

  std::string dashes = repeat("\u254C", 12);
  std::string rule = kRule + "\n";
  // Nothing between the dashed line and the first choice.
  EXPECT_EQ(read_claude_approval(rule + dashes + "\nx\n" + dashes + "\n \u276F 1. Yes\n", ""), std::nullopt);
  // Borders go with one space; a cut row makes it partial.
  auto bordered = read_claude_approval(rule + "Edit\n" + dashes + "\n\u2502 a\n\u2502   b\n\u2502 \u2026\n" + dashes +
                                           "\nProceed?\n 1. Yes\n",
                                       "");
  ASSERT_TRUE(bordered);
  // One space goes with each border, so the three blanks before b become two and its indent
  // relative to a survives.
  EXPECT_EQ(bordered->about, "Proceed?\n\nEdit\n\na\n  b\n\u2026");
  EXPECT_FALSE(bordered->whole);
  // Without header rows: the question, an empty line, the content.
  auto bare = read_claude_approval(dashes + "\n   x\n    y\n" + dashes + "\nRun?\n", "");
  ASSERT_TRUE(bare);
  // The indent common to the rows is removed: three blanks from both, which leaves y one blank to
  // the right of x.
  EXPECT_EQ(bare->about, "Run?\n\nx\n y");
  EXPECT_FALSE(bare->whole);
}

TEST(ClaudeApproval, ContentLimit) {
  std::string dashes = repeat("\u254C", 12);
  std::string rule = kRule + "\n";
  // Draws a complete dialog around the content, with its rule, header, question and choice in
  // place, so that whole depends on the content alone.
  auto framed = [&](const std::string& content) {
    return rule + "Head\n" + dashes + "\n" + content + "\n" + dashes + "\nOk?\n 1. Yes\n";
  };
  // These 10000 letters take 20000 bytes and are still whole, so the limit counts characters. A
  // limit in bytes would cut this text in half.
  auto at_limit = read_claude_approval(framed(repeat("\u00E9", 10000)), "");
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->whole);
  auto over = read_claude_approval(framed(repeat("\u00E9", 10001)), "");
  ASSERT_TRUE(over);
  EXPECT_FALSE(over->whole);
  // One character is over, so 10000 are kept and a last row tells how many are gone.
  EXPECT_EQ(over->about, "Ok?\n\nHead\n\n" + repeat("\u00E9", 10000) + "\n\u2026 (+1)");
  // A matched detail over the limit is cut the same way.
  auto matched = read_claude_approval(framed(repeat("a", 10001)), repeat("a", 10001));
  ASSERT_TRUE(matched);
  // The detail equals the screen, which alone would make it whole; the cut overrules that, as the
  // reader of the text does not see all of it.
  EXPECT_FALSE(matched->whole);
  EXPECT_TRUE(matched->about.ends_with("\n\u2026 (+1)"));
  // Control characters of the content go.
  auto controls = read_claude_approval(framed("a\x1b[31mb\tc"), "");
  ASSERT_TRUE(controls);
  // Only the escape byte is dropped. The rest of its sequence, "[31m", stays as visible text, and
  // the tab is kept.
  EXPECT_EQ(controls->about, "Ok?\n\nHead\n\na[31mb\tc");
}

TEST(ClaudeApproval, PlanPrompts) {
  // The choice to change the plan is what marks a plan prompt. It is found by its first line even
  // with a carriage return before the break, and its number need not follow the one before.
  std::vector<Choice> with_edit = {{1, "Yes", true}, {4, "Tell Claude what to change\r\nshift+tab", false}};
  std::vector<Choice> without = {{1, "Yes", true}, {2, "No", false}};
  std::string plan = screen("plan");
  // The result is the first row of the plan between the dashed lines, then the question under it,
  // not the whole plan. The same screen without the change choice gives nothing.
  EXPECT_EQ(read_claude_plan_prompt(plan, with_edit), "Add a login page\n\nWould you like to proceed?");
  EXPECT_EQ(read_claude_plan_prompt(plan, without), std::nullopt);
  // Without dashed lines the row nearest above the choices is used alone. If there is no such row,
  // or only empty ones, the result is nullopt.
  EXPECT_EQ(read_claude_plan_prompt("Proceed?\n\n \u276F 1. Yes\n", with_edit), "Proceed?");
  EXPECT_EQ(read_claude_plan_prompt("My plan:\n \u276F 1. Yes\n", with_edit), "My plan:");
  EXPECT_EQ(read_claude_plan_prompt(" 1. Yes\n", with_edit), std::nullopt);
  EXPECT_EQ(read_claude_plan_prompt("\n\n 1. Yes\n", with_edit), std::nullopt);
  std::string dashes = repeat("\u254C", 12);
  // With one dashed line the first row after it is also the question, so the same text fills both
  // halves.
  EXPECT_EQ(read_claude_plan_prompt("The plan:\n" + dashes + "\n\nGo?\n 1. Yes\n", with_edit), "Go?\n\nGo?");
}

// Each fixture is what tmux gives back for its own drawing: drawn again in
// a pane of the same size, it captures the same.
TEST(ClaudeScreenFixtures, AreTmuxCaptures) {
  corvanel::testing::TempFolder folder;
  std::string tool = std::string(FIXTURES_DIR) + "/capture-screen";
  // Every entry is looked up again by its stem with .txt added, so the folder must hold nothing
  // but .txt files.
  for (const auto& entry : std::filesystem::directory_iterator(std::string(FIXTURES_DIR) + "/screens")) {
    std::string text = screen(entry.path().stem().string());
    // Each row of a capture ends in a line break, so their count is the height of the pane. A last
    // row without one would not be counted and the pane would be too low.
    std::size_t rows = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::filesystem::path again = folder.path() / entry.path().filename();
    // The quotes keep blanks in the paths together for the shell; a path that contains a single
    // quote itself would end them early. The new capture goes to the temporary folder, so the
    // fixture is only read.
    std::string command = "'" + tool + "' 80 " + std::to_string(rows) + " < '" + entry.path().string() + "' > '" +
                          again.string() + "'";
    // Without a capture there is nothing to compare, so a failed command ends the test and prints
    // itself for a run by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(again, std::ios::binary);
    std::ostringstream captured;
    captured << in.rdbuf();
    EXPECT_EQ(captured.str(), text) << entry.path();
  }
}

}  // namespace
}  // namespace corvanel::daemon
