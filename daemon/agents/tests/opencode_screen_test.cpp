// opencode's screen readers over captured screens: real captures of
// opencode 1.19.5 in tmux (capture-pane -e) and screens drawn the way it
// draws its panels, kept in opencode/screens.
#include "daemon/agents/opencode/screen.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace corvanel::daemon {
namespace {

std::string screen(const std::string& name) {
  std::ifstream in(std::string(OPENCODE_FIXTURES) + "/screens/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The same screen without its colours, as a plain capture gives it.
std::string plain(const std::string& styled) { return std::regex_replace(styled, std::regex("\x1b\\[[0-9;]*m"), ""); }

std::string rule(std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width; ++i) out += "\u2500";
  return out;
}

TEST(OpencodeSgr, ColoursAndOtherSequences) {
  struct Case {
    std::string line;
    std::vector<Cell> cells;
  };
  std::vector<Case> cases = {
      {"\x1b[31;42ma\x1b[39mb\x1b[49mc", {{"31", "42", 'a'}, {"", "42", 'b'}, {"", "", 'c'}}},
      {"\x1b[38;5;244;48;2;1;2;3mx", {{"38;5;244", "48;2;1;2;3", 'x'}}},
      {"\x1b[1;4;91mx\x1b[0my", {{"91", "", 'x'}, {"", "", 'y'}}},
      {"\x1b[+33mx\x1b[;mz", {{"+33", "", 'x'}, {"", "", 'z'}}},
      {"\x1b[32m\x1b[-mx\x1b[32m\x1b[3:1mz", {{"", "", 'x'}, {"", "", 'z'}}},
      // 38 takes what is left when the sequence ends early.
      {"\x1b[38;5mx\x1b[104;38;2;9m\u2503", {{"38;5", "", 'x'}, {"38;2;9", "104", U'\u2503'}}},
      // Other sequences go; an ESC that starts none stays as a cell.
      {"\x1b[2Ka\x1b[12;3H\x1b[?25lb\x1b[3", {{"", "", 'a'}, {"", "", 'b'}, {"", "", U'\x1b'}, {"", "", '['}, {"", "", '3'}}},
      {"\x1b(a", {{"", "", U'\x1b'}, {"", "", '('}, {"", "", 'a'}}},
  };
  for (const Case& c : cases) {
    SgrColours colours;
    EXPECT_EQ(parse_sgr_line(c.line, colours), c.cells) << c.line;
  }
  // Colours carry from one line to the next; a carriage return before the
  // line feed goes.
  auto rows = screen_cells("\x1b[35ma\r\nb\n\x1b[0mc");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (CellRow{{"35", "", 'a'}}));
  EXPECT_EQ(rows[1], (CellRow{{"35", "", 'b'}}));
  EXPECT_EQ(rows[2], (CellRow{{"", "", 'c'}}));
}

TEST(OpencodeScreen, PanelOrNone) {
  struct Case {
    std::string name;
    bool shown, dialog, custom;
  };
  for (const Case& c : std::vector<Case>{
           {"panel-question.ansi", true, false, true},
           {"panel-form-submit.ansi", true, false, false},
           {"panel-dialog.ansi", true, true, false},
           {"panel-above-box.ansi", false, false, false},
           {"real-home.ansi", false, false, false},
           {"real-working.ansi", false, false, false},
       }) {
    std::string styled = screen(c.name);
    EXPECT_EQ(opencode_panel_shown(styled), c.shown) << c.name;
    EXPECT_EQ(opencode_dialog_open(styled), c.dialog) << c.name;
    EXPECT_EQ(opencode_custom_answer_open(styled), c.custom) << c.name;
  }
  // A hint without dismiss or close makes no panel.
  std::string no_way_out = screen("panel-dialog.ansi");
  no_way_out.replace(no_way_out.find("esc close"), 9, "esc later");
  EXPECT_FALSE(opencode_panel_shown(no_way_out));

  auto panel = opencode_prompt_panel(screen_cells(screen("panel-question.ansi")));
  ASSERT_TRUE(panel);
  // The panel ends where the screen's own background comes back.
  EXPECT_EQ(panel->width, 60u);
  EXPECT_EQ(panel->hint, "  \u2191\u2193 select  enter submit  esc dismiss ");
  ASSERT_EQ(panel->body.size(), 9u);
}

TEST(OpencodeScreen, TheColourSelectedOptionIsMarked) {
  auto read = opencode_panel_text(screen("panel-question.ansi"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->has_options);
  EXPECT_FALSE(read->tabbed);
  EXPECT_EQ(read->text, rule(60) +
                            "\n  Which database?\n\n  1. Postgres\n     The usual choice\n\u203A 2. SQLite\n"
                            "  3. Type your own answer\n\n");

  // The one number in a colour of its own, in a list scrolled past 1.
  auto scrolled = opencode_panel_text(screen("panel-scrolled.ansi"));
  ASSERT_TRUE(scrolled);
  EXPECT_EQ(scrolled->text, rule(60) + "\n  Pick\n\u2191\n  2. two\n\u203A 3. three\n  4. four\n\n");

  // Two options in one colour and no label in it: nothing stands out.
  EXPECT_FALSE(opencode_panel_text(screen("panel-no-selection.ansi")));
  // Without colours no option stands out either.
  EXPECT_FALSE(opencode_panel_text(plain(screen("panel-question.ansi"))));
}

TEST(OpencodeScreen, ATabbedFormsSubmit) {
  auto form = opencode_submit_form(screen("panel-form-submit.ansi"));
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->tabbed);
  EXPECT_FALSE(form->has_options);
  EXPECT_EQ(form->asks, "Review your answers");
  EXPECT_EQ(form->about, "Review your answers\n  Name: Ada");
  // Without "tab" in the hint the first paragraph is no tab bar.
  std::string untabbed = screen("panel-form-submit.ansi");
  untabbed.replace(untabbed.find("tab next"), 8, "go  next");
  EXPECT_FALSE(opencode_submit_form(untabbed));
  EXPECT_FALSE(opencode_submit_form(screen("panel-question.ansi")));
}

TEST(OpencodeScreen, OptionRows) {
  auto row = [](std::string text) {
    SgrColours colours;
    return option_row(parse_sgr_line(text, colours));
  };
  EXPECT_EQ(row("  12. label"), (OptionRow{2, 12, 6}));
  EXPECT_EQ(row("1. [x] done"), (OptionRow{0, 1, 7}));
  EXPECT_EQ(row("3."), (OptionRow{0, 3, 3}));
  EXPECT_FALSE(row("4.x"));
  EXPECT_FALSE(row("a. b"));
  EXPECT_FALSE(row("99999999999. too big"));
}

TEST(OpencodeScreen, InputBoxShownAndFreeOfPanels) {
  struct Case {
    std::string name;
    bool box, prompt;
  };
  for (const Case& c : std::vector<Case>{
           {"real-home.ansi", true, true},
           {"real-typed.ansi", true, true},
           {"real-working.ansi", true, true},
           {"panel-above-box.ansi", true, true},
           {"panel-question.ansi", false, false},
           {"panel-dialog.ansi", false, false},
           {"panel-form-submit.ansi", false, false},
       }) {
    std::string styled = screen(c.name);
    for (const std::string& text : {styled, plain(styled)}) {
      EXPECT_EQ(opencode_has_input_box(text), c.box) << c.name;
      EXPECT_EQ(opencode_prompt_line(text), c.prompt) << c.name;
    }
  }
  // Bar rows without the box's bottom line under them are no box.
  EXPECT_FALSE(opencode_has_input_box("  \u2503 text\n\n  \u2579\u2580\u2580\u2580\n"));
  EXPECT_FALSE(opencode_has_input_box("  \u2579\u2580\u2580\u2580\n  \u2503 text\n"));
  EXPECT_TRUE(opencode_has_input_box("  \u2503 text\n  \u2579\u2580\u2580\u2580\n"));
  // A panel whose hint offers enter and esc, drawn right onto the box's rows.
  const std::string covered = "  \u2503 Allow this?\n  \u2503\n  \u2503 enter allow  esc dismiss\n  \u2579\u2580\u2580\n";
  EXPECT_TRUE(opencode_has_input_box(covered));
  EXPECT_FALSE(opencode_prompt_line(covered));
}

TEST(OpencodeScreen, InputBoxAndCursor) {
  std::string home = plain(screen("real-home.ansi"));
  std::string typed = plain(screen("real-typed.ansi"));
  // The cursor stood on the typed row (15); the box's bottom is row 18.
  EXPECT_TRUE(opencode_cursor_in_input(typed, 15));
  EXPECT_TRUE(opencode_cursor_in_input(typed, 14));
  EXPECT_FALSE(opencode_cursor_in_input(typed, 13));
  EXPECT_FALSE(opencode_cursor_in_input(typed, 18));
  EXPECT_TRUE(opencode_cursor_in_input("no box here\n", 40));

  auto box_of = [](const std::string& text) {
    std::istringstream lines(text);
    std::string line, box;
    while (std::getline(lines, line)) {
      std::size_t bar = line.find("\u2503");
      if (bar != std::string::npos) box += line.substr(bar) + "\n";
    }
    return box;
  };
  EXPECT_FALSE(opencode_input_has_text(box_of(home)));
  EXPECT_TRUE(opencode_input_has_text(box_of(typed)));
  EXPECT_FALSE(opencode_input_has_text("\u2503  only one line"));

  EXPECT_FALSE(opencode_no_provider(typed));
  EXPECT_TRUE(opencode_no_provider("  \u2503  No provider selected\n  \u2579\u2580\u2580\u2580\u2580\n"));
  EXPECT_TRUE(opencode_no_provider("  \u2503\n  \u2579\u2580\u2580\u2580\u2580\n"));
  EXPECT_FALSE(opencode_no_provider("  \u2579\u2580\u2580\u2580\u2580\n"));

  // The styled typed row is a prompt line; with a panel above it is not.
  std::string styled = screen("real-typed.ansi");
  std::size_t end = styled.find("fix the tests");
  end = styled.find('\n', end);
  EXPECT_TRUE(opencode_prompt_line_at(styled, end));
  EXPECT_TRUE(opencode_prompt_line_at(styled, end + 1));
  EXPECT_FALSE(opencode_prompt_line_at(styled, styled.find("/update")));
  std::string question = screen("panel-question.ansi");
  // A panel's rows are bar rows too: the one that completes the panel
  // above the offset is no prompt line.
  EXPECT_TRUE(opencode_prompt_line_at(question, question.find('\n', question.find("Type your own"))));
  EXPECT_FALSE(opencode_prompt_line_at(question, question.find('\n', question.find("esc dismiss"))));
}

TEST(OpencodeScreen, WorkingFooterAndInterrupt) {
  EXPECT_EQ(opencode_interrupt_armed(plain(screen("real-home.ansi"))), std::nullopt);
  EXPECT_EQ(opencode_interrupt_armed(plain(screen("real-working.ansi"))), false);
  EXPECT_EQ(opencode_interrupt_armed(plain(screen("real-esc-once.ansi"))), true);
  EXPECT_EQ(opencode_interrupt_armed(plain(screen("real-after-interrupt.ansi"))), std::nullopt);
  // Offline the turn wrote nothing yet.
  EXPECT_EQ(opencode_working_text(plain(screen("real-working.ansi"))), "");
}

TEST(OpencodeScreen, WorkingText) {
  const std::string box =
      "  \u2503\n  \u2503  Build \u00B7 Big Pickle OpenCode\n  \u2579\u2580\u2580\u2580\u2580\u2580\u2580\n"
      "   \u25A0\u25A0\u2B1D\u2B1D  Working   esc interrupt\n";
  struct Case {
    std::string above;
    std::string text;
  };
  std::vector<Case> cases = {
      {"  \u2503  hello\n\n     Thinking.\n\n     The answer so far\n       indented\n\n     \u25A3  Build \u00B7 Big Pickle\n\n",
       "Thinking.\n\nThe answer so far\n  indented"},
      {"     \u2192 Read a.txt\n     after the tool\n     \u25A3  Build\n", "after the tool"},
      {"     \u280B bash ls\n     listed\n     \u25A3  Build\n", "listed"},
      {"     \u26A0 Permission needed\n     text\n     \u25A3  Build\n", ""},
      // Without the marker line the block ends at the box's top row.
      {"  \u2503  hi\n     one\n     two\n", "one\ntwo"},
  };
  for (const Case& c : cases) EXPECT_EQ(opencode_working_text(c.above + box), c.text) << c.above;
  std::string many;
  for (int i = 0; i < 15; ++i) many += "     line " + std::to_string(i) + "\n";
  EXPECT_EQ(opencode_working_text("x\n" + many + "     \u25A3  Build\n" + box),
            "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\nline 13\nline 14");
  // Idle (no footer), or a line wider than 120 characters: nothing.
  EXPECT_EQ(opencode_working_text("     text\n     \u25A3  Build\n  \u2503\n  \u2579\u2580\u2580\u2580\u2580\u2580\n"), "");
  EXPECT_EQ(opencode_working_text(std::string(121, 'w') + "\n     text\n     \u25A3  Build\n" + box), "");
}

TEST(OpencodeScreen, Footer) {
  const std::string above = "  \u2503\n  \u2503  Build \u00B7 claude-sonnet-4 Anthropic\n  \u2579\u2580\u2580\u2580\u2580\u2580\u2580\n";
  struct Case {
    std::string footer;
    std::optional<std::uint32_t> percent;
    std::optional<std::uint64_t> used;
    std::optional<double> cost;
  };
  std::vector<Case> cases = {
      {"   ~/proj   12.5K (7%) \u00B7 $0.04   ctrl+p commands", 7, std::nullopt, 0.04},
      {"   ~/proj   45000 (12%)  tab agents  ctrl+p commands", 12, 45000, std::nullopt},
      {"   ~/proj   45000 (101%)  ctrl+p commands", 3, 100, 1.5},
      {"   ~/proj   many (10%)  ctrl+p commands", 3, 100, 1.5},
      {"   ~/proj   tab agents  ctrl+p commands", 3, 100, 1.5},
  };
  for (const Case& c : cases) {
    OpencodeFooterFacts facts{.context_percent = 3, .context_used = 100, .cost_usd = 1.5};
    read_opencode_status_line(above + c.footer + "\n\n", facts);
    EXPECT_EQ(facts.model, "claude-sonnet-4 Anthropic") << c.footer;
    EXPECT_EQ(facts.context_percent, c.percent) << c.footer;
    EXPECT_EQ(facts.context_used, c.used) << c.footer;
    EXPECT_EQ(facts.cost_usd, c.cost) << c.footer;
  }
  // The real screen's last line is the working footer: the model is read, the
  // context stays.
  OpencodeFooterFacts real;
  read_opencode_status_line(plain(screen("real-working.ansi")), real);
  EXPECT_EQ(real.model, "Big Pickle OpenCode");
  EXPECT_EQ(real.context_percent, std::nullopt);
  OpencodeFooterFacts home;
  read_opencode_status_line(plain(screen("real-home.ansi")), home);
  EXPECT_EQ(home.model, std::nullopt);
}

// The plain box row glues the provider's name on ("Big Pickle OpenCode");
// the styled capture draws it in another colour.
TEST(OpencodeScreen, TheModelWithoutItsProvider) {
  struct Case {
    std::string name;
    std::optional<std::string> model;
  };
  for (const Case& c : std::vector<Case>{
           {"real-conversation.ansi", "Big Pickle"},
           {"real-conversation-typed.ansi", "Big Pickle"},
           {"real-home-wide.ansi", "Big Pickle"},
           {"panel-question.ansi", std::nullopt},
       }) {
    EXPECT_EQ(opencode_styled_model(screen(c.name)), c.model) << c.name;
  }
  const std::string row = "  \x1b[38;5;75m\u2503\x1b[38;5;15m  \x1b[38;5;75mBuild\x1b[38;5;15m \x1b[38;5;8m\u00B7";
  const std::string bottom = "\n  \x1b[38;5;75m\u2579\u2580\u2580\u2580\u2580\u2580\u2580\n";
  EXPECT_EQ(opencode_styled_model(row + "\x1b[38;5;15m \x1b[38;5;255mClaude Sonnet 4.6\x1b[38;5;15m \x1b[38;5;8mAnthropic" + bottom),
            "Claude Sonnet 4.6");
  EXPECT_EQ(opencode_styled_model(row + "\x1b[38;5;15m \x1b[38;5;255mgpt-5\x1b[0m" + bottom), "gpt-5");
  EXPECT_EQ(opencode_styled_model(row + "   " + bottom), std::nullopt) << "no name after the dot";
}

TEST(OpencodeScreen, UpdateNotice) {
  EXPECT_TRUE(opencode_update_notice("x\n  Update Available   esc\n"));
  EXPECT_TRUE(opencode_update_notice("  Update   esc  later\n"));
  EXPECT_FALSE(opencode_update_notice("  Update Available  esc\n"));
  EXPECT_FALSE(opencode_update_notice("  NoUpdate   esc\n"));
  EXPECT_FALSE(opencode_update_notice("  Update Available   enter\n"));
  EXPECT_FALSE(opencode_update_notice(plain(screen("real-home.ansi"))));
}

}  // namespace
}  // namespace corvanel::daemon
