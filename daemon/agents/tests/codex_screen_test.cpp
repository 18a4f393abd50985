// Codex's screen readers over recorded screens (a table of fixtures and
// what each reader gives) and over small made-up screens for the edges.
#include "daemon/agents/codex/screen.hpp"

#include <gtest/gtest.h>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

std::string screen(const std::string& name) {
  return testing::read_file(std::filesystem::path(CODEX_FIXTURES) / "screens" / (name + ".txt"));
}

TEST(CodexScreen, RecordedScreens) {
  // One column for each reader's answer on a screen; menu is the kind that the model menu reader
  // gives.
  struct Case {
    std::string name;
    bool footer, banner, working, question, approval_footer;
    std::optional<std::string> menu;
  };
  const std::vector<Case> cases = {
      {"idle", false, false, false, false, false, std::nullopt},
      {"starting", false, true, false, false, false, std::nullopt},
      {"working", false, false, true, false, false, std::nullopt},
      {"model_menu", true, false, false, false, true, "model"},
      {"reasoning_menu", true, false, false, false, false, "effort"},
      {"approval", true, false, false, false, true, std::nullopt},
      {"question", false, false, false, true, false, std::nullopt},
      {"updating", false, true, false, false, false, std::nullopt},
  };
  // Every screen goes through every reader, so a reader that answers on a screen meant for another
  // is caught as well as one that misses its own.
  for (const Case& c : cases) {
    std::string s = screen(c.name);
    EXPECT_EQ(is_codex_menu_footer(s), c.footer) << c.name;
    EXPECT_EQ(codex_banner_visible(s), c.banner) << c.name;
    EXPECT_EQ(codex_is_working(s), c.working) << c.name;
    // The question form must be open and its option line must parse; the column stands for both
    // together.
    EXPECT_EQ(codex_question_open(s) && read_codex_question(s), c.question) << c.name;
    // The question is handed in and not looked up on the screen, which is why model_menu also
    // gives true here: its footer passes. Whether the question is really shown is the concern of
    // codex_approval_question.
    EXPECT_EQ(read_codex_approval(s, "Would you like to run the following command?"), c.approval_footer) << c.name;
    auto menu = read_codex_model_menu(s);
    EXPECT_EQ(menu ? std::optional<std::string>(menu->kind) : std::nullopt, c.menu) << c.name;
    // "starting" and "updating" both count as showing the banner, and this reader tells the two
    // apart.
    EXPECT_EQ(codex_update_banner_shown(s), c.name == "updating") << c.name;
  }
}

TEST(CodexScreen, StatusLineModelAndEffort) {
  AgentSnapshot snapshot;
  read_codex_reasoning_menu(screen("idle"), snapshot);
  EXPECT_EQ(snapshot.model, "gpt-5.1-codex-max");
  EXPECT_EQ(snapshot.effort, "xhigh");
  // Reads into the same snapshot again, so the second status line has to replace the values of the
  // first.
  read_codex_reasoning_menu(screen("working"), snapshot);
  EXPECT_EQ(snapshot.model, "gpt-5.1-codex");
  EXPECT_EQ(snapshot.effort, "high");

  const std::string input = "› Ask Codex to do anything\n\n";
  struct Case {
    std::string name, text;
    std::optional<std::string> model, effort;
  };
  // "old" in both columns means that the reader left the snapshot alone. An unknown last word such
  // as "turbo" is not taken as part of the model name: neither field changes. A model cut with "…"
  // is cleared while its effort is still read. The status line also needs a blank line between it
  // and the input.
  const std::vector<Case> cases = {
      {"xhigh", input + "  gpt-5.1-codex-max xhigh · 100% context left\n", "gpt-5.1-codex-max", "xhigh"},
      {"another last word", input + "  gpt-5.1-codex-max turbo · 100% context left\n", "old", "old"},
      {"a menu footer", input + "  gpt-5.1 low · x\n  enter select · esc back\n", "old", "old"},
      {"input above the last eight lines", input + "  gpt-5.1 low · x\n\n\n\n\n\n\n\n", "old", "old"},
      {"no separator", input + "  gpt-5.1 medium\n", "gpt-5.1", "medium"},
      {"a cut model", input + "  gpt-5.1-cod… high · x\n", std::nullopt, "high"},
      {"no blank line", "› text\n  more\n", "old", "old"},
  };
  for (const Case& c : cases) {
    AgentSnapshot s;
    s.model = "old";
    s.effort = "old";
    read_codex_reasoning_menu(c.text, s);
    EXPECT_EQ(s.model, c.model) << c.name;
    EXPECT_EQ(s.effort, c.effort) << c.name;
  }
}

TEST(CodexScreen, WorkingLine) {
  EXPECT_EQ(read_codex_working_line(screen("working")), (CodexWorkingLine{"Working", 65, ""}));
  // The last working line decides. Its time does not parse, so the seconds are unset and the 12 of
  // the line above is not borrowed.
  EXPECT_EQ(read_codex_working_line("• Thinking (12s • esc to interrupt)\n• Working (bad • esc to interrupt)\n"),
            (CodexWorkingLine{"Working", std::nullopt, ""}));
  // 1 h, 2 min and 3 s are 3600 + 120 + 3 = 3723 seconds.
  EXPECT_EQ(read_codex_working_line("• Thinking (1h 2m 3s • esc to interrupt)\n"),
            (CodexWorkingLine{"Thinking", 3723, ""}));
  // Without the brackets, or without the bullet in the next check, the text is not a working line.
  EXPECT_EQ(read_codex_working_line("• Working • esc to interrupt\n"), std::nullopt);
  EXPECT_EQ(read_codex_working_line("  Working (1s • esc to interrupt)\n"), std::nullopt);
  EXPECT_EQ(read_codex_working_line(screen("idle")), std::nullopt);
}

TEST(CodexScreen, InputText) {
  // The placeholder counts as no text, whatever the spacing between its words. One word more, as
  // in the last check of this group, makes it typed text.
  EXPECT_FALSE(codex_input_has_text("› Ask Codex to do anything"));
  EXPECT_FALSE(codex_input_has_text("›  Ask   Codex to  do anything  "));
  EXPECT_FALSE(codex_input_has_text("›"));
  EXPECT_FALSE(codex_input_has_text("»› "));
  EXPECT_TRUE(codex_input_has_text("› fix it"));
  EXPECT_TRUE(codex_input_has_text("Ask Codex to do anything now"));

  EXPECT_EQ(read_codex_prompt(screen("idle")), "› Ask Codex to do anything");
  // The prompt takes in the indented line below it and ends at the ruled line. The text after the
  // rule is left out although it is indented too.
  EXPECT_EQ(read_codex_prompt("› first\n  second\n──────\n  after\n"), "› first\n  second");
  EXPECT_EQ(read_codex_prompt("no prompt\n"), std::nullopt);

  // The first line has to match exactly: a second line below it does not matter, but a full stop
  // at its end does.
  EXPECT_TRUE(is_none_of_the_above("None of the above\nType your own"));
  EXPECT_FALSE(is_none_of_the_above("None of the above."));
}

TEST(CodexScreen, CursorInInput) {
  // Rows count from 0: "› typed" is row 2, the blank line row 4 and the status line row 5. Rows 2
  // to 5 belong to the input, and row 6 does not exist.
  const std::string s = "• done\n\n› typed\n  more\n\n  gpt-5.1 low · x\n";
  EXPECT_FALSE(codex_cursor_in_input(s, 1));
  EXPECT_TRUE(codex_cursor_in_input(s, 2));
  EXPECT_TRUE(codex_cursor_in_input(s, 4));
  EXPECT_TRUE(codex_cursor_in_input(s, 5));
  EXPECT_FALSE(codex_cursor_in_input(s, 6)) << "past the last line";
  // The unindented text under the prompt is not part of the input, so row 1 is outside.
  EXPECT_FALSE(codex_cursor_in_input("› typed\nx\n", 1));
  EXPECT_FALSE(codex_cursor_in_input("plain\n", 0)) << "no prompt: starting";
  EXPECT_FALSE(codex_cursor_in_input(screen("model_menu"), 5));
}

TEST(CodexScreen, RecentOutput) {
  EXPECT_EQ(read_codex_recent_output(screen("working")), "") << "the working mark is above the input line";
  std::string body;
  // Twenty indented lines under the bullet, more than the reader gives back.
  for (int i = 0; i < 20; ++i) body += "  line " + std::to_string(i) + "\n";
  std::string working = "› task\n• Answer\n" + body + "\n› next\n  Working · esc to interrupt\n";
  std::string want;
  // Just the last twelve lines are expected, 8 to 19, joined without a line end after the last.
  // The bullet line falls out with the first eight.
  for (int i = 8; i < 20; ++i) want += (i > 8 ? "\n" : "") + std::string("  line ") + std::to_string(i);
  EXPECT_EQ(read_codex_recent_output(working), want);
  EXPECT_EQ(read_codex_recent_output("• Answer\n\n› next\n"), "") << "not working";
  // A queued follow-up is not output, though it starts with a bullet. In the next two checks
  // unindented text without a bullet gives nothing, while indented text is taken even with no
  // bullet above it.
  EXPECT_EQ(read_codex_recent_output("• Queued follow-up\n› next\n  x esc to interrupt\n"), "");
  EXPECT_EQ(read_codex_recent_output("no bullet\n› next\n  x esc to interrupt\n"), "");
  EXPECT_EQ(read_codex_recent_output("  only indented\n\n› next\n  x esc to interrupt\n"), "  only indented");
}

TEST(CodexScreen, Questions) {
  // The first line needs the question mark and a number; further letters s at its end are let
  // through. The second line has to match to its end, so a full stop there fails.
  EXPECT_TRUE(codex_questions_waiting("? 2 questions\n  press q to answer\n"));
  EXPECT_TRUE(codex_questions_waiting("? 1 questionsss\n  press q to answer\n"));
  EXPECT_FALSE(codex_questions_waiting("? 2 questions\n  press q to answer.\n"));
  EXPECT_FALSE(codex_questions_waiting("2 questions\n  press q to answer\n"));

  // An open form needs both the counter, with digits on its two sides, and the submit hint.
  EXPECT_FALSE(codex_question_open("  Question 1/2\n  Which?\n"));
  EXPECT_TRUE(codex_question_open("  Question 1/2\n  Which?\n  x enter to submit\n"));
  EXPECT_FALSE(codex_question_open("  Question x/2\n  enter to submit\n"));
  const std::string form = "  Question 1/2\n  enter to submit\n";
  // The selected number may carry a plus sign but not a minus, and both numbers need digits.
  // 4294967296 is one more than 32 unsigned bits can hold, and it is refused.
  EXPECT_TRUE(read_codex_question(form + "  option 2/4\n"));
  EXPECT_TRUE(read_codex_question(form + "  option +2/4 | notes\n"));
  EXPECT_FALSE(read_codex_question(form + "  option 2/\n"));
  EXPECT_FALSE(read_codex_question(form + "  option -1/4\n"));
  EXPECT_FALSE(read_codex_question(form + "  option +/4\n"));
  EXPECT_FALSE(read_codex_question(form + "  option 2/4294967296\n"));
  // The option line alone is not enough; the form has to be open above it.
  EXPECT_FALSE(read_codex_question("  option 2/4\n"));
}

TEST(CodexScreen, Approvals) {
  const std::string q = "Would you like to run the following command?";
  // The footer is matched in either case. The question must be of a known form as well, so "Run
  // it?" fails with the same footer.
  EXPECT_TRUE(read_codex_approval("  PRESS ENTER TO CONFIRM OR ESC TO CANCEL\n", q));
  EXPECT_FALSE(read_codex_approval("  press enter to confirm or esc to cancel\n", "Run it?"));
  EXPECT_FALSE(read_codex_approval(screen("question") + "press enter to confirm or esc to cancel\n", q))
      << "a question form is open";
  EXPECT_TRUE(read_codex_approval("press enter to confirm or esc to cancel\n", "Do you want to approve edits?"));

  // Stricter than read_codex_approval: the question must be found on the screen without doubt. A
  // second "Would you like" below it, or a notice of left-out lines above it, makes the answer no.
  EXPECT_TRUE(codex_approval_question(screen("approval"), q));
  EXPECT_FALSE(codex_approval_question(screen("approval") + "  Would you like to do more?\n", q));
  EXPECT_FALSE(codex_approval_question("  [… 12 lines]\n" + screen("approval"), q));
  EXPECT_FALSE(codex_approval_question(screen("approval"), "Run it?"));
}

TEST(CodexScreen, MenusAndEarlierReading) {
  // Without a footer on the screen, the title read earlier gives the kind. In the next check the
  // screen shows a menu of its own, and that decides although the earlier text is no title.
  EXPECT_EQ(read_codex_model_menu("no footer\n", std::string_view("Select reasoning level")),
            (CodexMenuReading{"effort"}));
  EXPECT_EQ(read_codex_model_menu(screen("model_menu"), std::string_view("nothing here")),
            (CodexMenuReading{"model"}));
  EXPECT_EQ(read_codex_model_menu("  Select Model\n"), std::nullopt) << "no footer";
  EXPECT_TRUE(is_codex_menu_footer("  ↑↓ choose · enter select\n"));
  EXPECT_FALSE(is_codex_menu_footer("  enter select · esc\n")) << "without the space after esc";
  EXPECT_TRUE(is_codex_menu_footer("  enter continue · esc back\n"));
  // Text with neither a banner nor a prompt reads as the banner still showing.
  EXPECT_TRUE(codex_banner_visible("nothing with the mark\n"));
  // Once a prompt line stands below it, the updating text no longer counts.
  EXPECT_FALSE(codex_update_banner_shown("  Updating Codex via npm\n› ready\n"));
}

}  // namespace
}  // namespace corvanel::daemon
