/*
 * Builds the AgentDriver value through which shared code reads and steers a Claude Code terminal.
 * claude_driver starts from plain_driver and overwrites its fields with flags, argument builders
 * and functions over the plain screen text. A question goes through read_question, which tries a
 * choice list first, then tells plan, approval and plain list apart, and at the end restores
 * choice texts and drops a header line. The functions keep no state between calls, so an answer
 * depends on the screen and hint passed in. Those that take `self` call back into the driver's own
 * fields, which must therefore be set on that driver.
 */
#include "daemon/agents/claude/driver.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/agents/choice_lists.hpp"
#include "daemon/agents/claude/menu_models.hpp"
#include "daemon/agents/claude/models.hpp"
#include "daemon/agents/claude/screen.hpp"

namespace corvanel::daemon {

namespace {

bool more_choices(const AgentDriver& self, std::string_view screen) { return self.more_choices(screen); }

// A box whose list goes on below the screen does not count as drawn, so a caller does not take the
// visible rows for the full set of choices.
bool question_drawn(const AgentDriver& self, std::string_view screen) {
  return self.question_box(screen) && !self.more_choices(screen);
}

bool redrawn(const AgentDriver& self, std::string_view screen) {
  return self.more_choices(screen) || self.prompt_shown(screen);
}

// Both tests must agree. The second wants choice 1 to read exactly "Yes" and some choice to be
// "No" or begin with "No,", so a list that merely resembles a permission is refused.
bool permission_answerable(const AgentDriver& self, std::string_view screen, const ScreenQuestion& question) {
  return reader_judges_permission(self, screen, question) && classify_yes_no(question.shown);
}

// The argument builders here begin with a blank, so their result can be appended directly to a
// command line.
std::string fork_args(std::string_view id) { return " --resume " + std::string(id) + " --fork-session"; }

std::string permission_args(std::string_view permission) { return " --permission-mode " + std::string(permission); }

LaunchFlags launch_flags() {
  const std::vector<std::string_view> efforts{"low", "medium", "high", "xhigh", "max"};
  return LaunchFlags{.efforts = efforts,
                     .efforts_with_model = efforts,
                     .effort_flag = " --effort ",
                     .permissions = {"plan", "manual", "acceptEdits"},
                     .permission_args = permission_args};
}

// The paragraph before the first empty line and the text after it.
std::optional<std::pair<std::string_view, std::string_view>> split_paragraph(std::string_view text) {
  // The cut is at the first two line feeds: "a\n\n\nb" gives "a" and "\nb". The second part can
  // thus still begin with a line feed, which drop_header strips.
  const std::size_t at = text.find("\n\n");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 2)};
}

std::string_view strip_line_feeds(std::string_view text) {
  while (text.starts_with('\n')) text.remove_prefix(1);
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// Removes the smallest indent of the lines with text, so relative indentation survives: lines
// indented by 4 and 2 end up at 2 and 0. Blank lines neither count nor get cut.
std::string dedent(std::string_view text) {
  auto lines = split_lines(text);
  std::size_t indent = std::string_view::npos;
  for (auto line : lines) {
    if (!is_blank(line)) indent = std::min(indent, line.size() - utf8::trim_start(line).size());
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (!is_blank(lines[i])) out += lines[i].substr(std::min(indent, lines[i].size()));
    else out += lines[i];
  }
  return out;
}

// Its question tool puts a header line ("Ask · …") above the question, and
// plan mode a "Planning: " line: the question is what follows.
void drop_header(std::string& about) {
  // The "Ask" header must be a single line with text after it, or the question would be lost. The
  // views point into `about`, so dedent builds a new string before the old one is overwritten.
  if (auto parts = split_paragraph(about)) {
    auto [head, rest] = *parts;
    const bool header = head.find('\n') == std::string_view::npos && (head.starts_with("Ask · ") || head.starts_with("Ask  "));
    if (header && !is_blank(rest)) about = dedent(strip_line_feeds(rest));
  }
  // Splits again because `about` may just have changed: a "Planning: " line that stood below an
  // "Ask" header is found here.
  if (auto parts = split_paragraph(about)) {
    auto [head, rest] = *parts;
    if (head.size() > 9 && head.starts_with("Planning: ")) {
      while (rest.starts_with('\n')) rest.remove_prefix(1);
      about = std::string(rest);
    }
  }
}

// `hint` is the detail kept with the status: the full text of a permission, or the JSON of a
// question form. The approval reader and the checkbox reader each use the form they understand.
std::optional<Question> read_question(std::string_view screen, std::string_view hint) {
  auto list = question_choices(screen);
  if (!list) return claude_screen_prompt(screen);
  Question question = std::move(list->question);
  // The plan test comes before the approval test because a plan screen can hold dashed lines too.
  // A plan is shown but stays unanswerable, whatever the list reader decided.
  if (auto plan = read_claude_plan_prompt(screen, question.choices)) {
    question.about = std::move(*plan);
    question.answerable = false;
  } else if (auto approval = read_claude_approval(screen, hint)) {
    question.about = std::move(approval->about);
    // An approval may be answered only when its complete text is known, so nobody agrees to a
    // command of which a part was out of view.
    question.answerable = approval->whole;
  } else {
    // A plain list keeps its answerable mark only if a rule stands right above it and no "↑ … more
    // lines" row shows that text has scrolled away.
    question.answerable = question.answerable && is_rule_line(screen, list->line_above);
  }
  // A hint that is not a JSON array, such as a shell command, leaves the choices as they are.
  read_claude_checkboxes(question.choices, hint);
  drop_header(question.about);
  return question;
}

// Any prompt but the plan approval asks for a yes or no.
bool approval_shown(const Question& question, std::string_view screen) {
  if (read_claude_plan_prompt(screen, question.choices)) return false;
  // The empty text is enough here: whether a value comes back depends on the dashed line and the
  // question under it, while the expected text affects just the wording and `whole`.
  return read_claude_approval(screen, "").has_value();
}

// The rows between the two rules joined by line feeds, with the "❯" mark still in front of the
// first.
std::optional<std::string> box_text(std::string_view screen) {
  auto box = read_claude_prompt(screen);
  if (!box) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < box->size(); ++i) {
    if (i > 0) out += '\n';
    out += (*box)[i];
  }
  return out;
}

// Its title is a glyph, a blank and the topic; its own name is no topic.
std::string_view title_topic(std::string_view title) {
  if (title.empty()) return {};
  auto glyph = utf8::next(title, 0);
  // "✳ Fix tests" gives "Fix tests". A title that begins with a letter or digit, such as "bash",
  // has no glyph and gives no topic.
  if (u_isalnum(static_cast<UChar32>(glyph.value))) return {};
  std::string_view rest = title.substr(glyph.length);
  if (!rest.starts_with(' ')) return {};
  std::string_view topic = rest.substr(1);
  return topic == "Claude Code" ? std::string_view() : topic;
}

}  // namespace

// Fields not assigned here keep what plain_driver gave them.
AgentDriver claude_driver() {
  AgentDriver driver = plain_driver(AgentKind::claude);
  driver.display_name = "Claude Code";
  // BROWSER is the customary variable for the program that opens web pages; `true` does nothing
  // and succeeds.
  driver.sign_in_command = "env BROWSER=true claude auth login";
  driver.resume_args = [](std::string_view id) { return " --resume " + std::string(id); };
  driver.reporter = ReportingAgent::claude;
  driver.screen_tells_status = true;
  driver.screen_question = [](std::string_view screen, std::string_view detail) {
    return screen_question_of(read_question(screen, detail));
  };
  driver.approval_shown = approval_shown;
  driver.model_menu = read_claude_model_menu;
  // A menu for the default model offers what a phone may not choose here.
  driver.menu_models = [](const ModelMenu& menu, const Question& question) {
    // session_only is set when the menu's footer offers a choice for this session and the input
    // box is gone; otherwise the list is empty.
    return menu.session_only ? claude_model_menu(question) : std::vector<std::string>();
  };
  driver.model_menu_open = claude_model_menu_open;
  driver.more_choices = claude_list_has_more;
  driver.question_box = [](std::string_view screen) { return claude_box_lines(screen).has_value(); };
  driver.prompt_shown = [](std::string_view screen) { return read_claude_prompt(screen).has_value(); };
  // Two forms count: a spinner glyph in the first column with an ellipsis, and an indented row
  // with the interrupt hint, whole or cut off.
  driver.spinner_line = [](std::string_view line) {
    return starts_with_spinner_glyph(line) || is_claude_spinner_line(line);
  };
  driver.own_answer_row = is_free_text_choice;
  driver.box_is_prompt = true;
  driver.prompt_lines = read_claude_prompt;
  driver.prompt_has_text = claude_prompt_has_text;
  // Its box is the prompt: a shown cursor stands in it.
  driver.cursor_in_input = [](std::string_view, std::uint64_t) { return true; };
  driver.box_text = box_text;
  // The box is drawn between rules.
  driver.box_missing = [](std::string_view screen) { return !has_long_line_starting(screen, "──"); };
  driver.title_topic = title_topic;
  driver.runs_as = [](std::string_view command) { return command == "claude"; };
  driver.busy = claude_screen_busy;
  // Messages queued while it works stand above its spinner.
  driver.doing_text = read_claude_queued;
  driver.turn_line = [](std::string_view screen) -> std::optional<TurnLine> {
    auto line = read_claude_spinner_status(screen);
    if (!line) return std::nullopt;
    return TurnLine{.secs = line->secs, .verb = std::move(line->verb), .tokens = std::move(line->tokens)};
  };
  driver.recovery = BoxRecovery::nudge;
  driver.suggestion_hint = is_claude_try_hint;
  driver.styled_placeholder = claude_prompt_is_placeholder;
  driver.launch = launch_flags();
  driver.fork_args = fork_args;
  driver.model_catalog = list_claude_models;
  driver.keeps_model_lists = true;
  driver.session_model_picker = true;
  driver.reports_mended_by_screen = true;
  driver.pasting = claude_is_pasting;
  // These four get the driver as an argument and capture nothing; a reference to the local
  // `driver` would dangle after the return.
  driver.question_goes_on = more_choices;
  driver.question_drawn = question_drawn;
  driver.redrawn = redrawn;
  driver.permission_answerable = permission_answerable;
  return driver;
}

}  // namespace corvanel::daemon
