#include "daemon/history/screen_readers.hpp"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "daemon/agents/claude_screen.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/agents/codex/title.hpp"
#include "daemon/agents/opencode/screen.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/agents/choice_lists.hpp"
#include "daemon/terminals/plain_text.hpp"

namespace corvanel::history {

namespace {

constexpr std::size_t kTopicLimit = 200;
constexpr std::size_t kPasteKey = 10;
constexpr std::size_t kAnswerTail = 24;
constexpr std::size_t kRecentRows = 8;

// The letters and digits of the text, one code point each.
std::vector<char32_t> alphanumerics(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto cp = utf8::next(text, pos);
    if (cp.valid && u_isalnum(static_cast<UChar32>(cp.value))) out.push_back(cp.value);
    pos += cp.length;
  }
  return out;
}

bool contains(const std::vector<char32_t>& hay, const std::vector<char32_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool long_line_starting(std::string_view screen, std::string_view start) {
  for (auto line : daemon::split_lines(screen)) {
    std::string_view trimmed = utf8::trim(line);
    if (trimmed.size() > 5 && trimmed.starts_with(start)) return true;
  }
  return false;
}

// The paragraph before the first empty line and the text after it.
std::optional<std::pair<std::string_view, std::string_view>> split_paragraph(std::string_view text) {
  const std::size_t at = text.find("\n\n");
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 2)};
}

std::string_view strip_line_feeds(std::string_view text) {
  while (text.starts_with('\n')) text.remove_prefix(1);
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

std::string dedent(std::string_view text) {
  auto lines = daemon::split_lines(text);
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

// Claude Code's question tool puts a header line ("Ask · …") above the
// question, and plan mode a "Planning: " line: the question is what follows.
void drop_claude_header(std::string& about) {
  if (auto parts = split_paragraph(about)) {
    auto [head, rest] = *parts;
    const bool header = head.find('\n') == std::string_view::npos && (head.starts_with("Ask · ") || head.starts_with("Ask  "));
    if (header && !is_blank(rest)) about = dedent(strip_line_feeds(rest));
  }
  if (auto parts = split_paragraph(about)) {
    auto [head, rest] = *parts;
    if (head.size() > 9 && head.starts_with("Planning: ")) {
      while (rest.starts_with('\n')) rest.remove_prefix(1);
      about = std::string(rest);
    }
  }
}

std::optional<Question> claude_screen_question(std::string_view screen, std::string_view hint) {
  auto list = daemon::question_choices(screen);
  if (!list) return daemon::claude_screen_prompt(screen);
  Question question = std::move(list->question);
  if (auto plan = daemon::read_claude_plan_prompt(screen, question.choices)) {
    question.about = std::move(*plan);
    question.answerable = false;
  } else if (auto approval = daemon::read_claude_approval(screen, hint)) {
    question.about = std::move(approval->about);
    question.answerable = approval->whole;
  } else {
    question.answerable = question.answerable && daemon::is_rule_line(screen, list->line_above);
  }
  daemon::read_claude_checkboxes(question.choices, hint);
  drop_claude_header(question.about);
  return question;
}

bool has_word(std::string_view text, std::string_view word) {
  auto words = daemon::split_space(text);
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The first four characters of a check-box label ("[ ] ", "[✔] ").
std::string check_box_prefix(std::string_view label) {
  if (!label.starts_with('[')) return {};
  std::size_t pos = 0;
  for (int i = 0; i < 4 && pos < label.size(); ++i) pos += utf8::next(label, pos).length;
  return std::string(label.substr(0, pos));
}

// opencode's own-answer row and, in a dialog that closes, the marked row
// both stand for typing an answer.
void adjust_opencode_choices(std::vector<Choice>& choices, std::string_view hint, bool tabbed) {
  const bool closes = has_word(hint, "close");
  for (Choice& choice : choices) {
    std::string prefix = check_box_prefix(choice.label);
    if (choice.label.substr(prefix.size()) == "Type your own answer" || (closes && choice.marked))
      choice.label = prefix + "Type something";
  }
  if (choices.size() >= 2) {
    const std::string& last = choices.back().label;
    const bool others_two_lines = std::all_of(choices.begin(), choices.end() - 1, [](const Choice& c) {
      return c.label.find('\n') != std::string::npos;
    });
    if (last.find('\n') == std::string::npos && last.starts_with("[ ] ") && others_two_lines)
      choices.back().label = "[ ] Type something";
  }
  if (tabbed && !closes && !choices.empty() && choices.front().label.starts_with('[')) {
    choices.push_back(Choice{.n = choices.back().n + 1, .label = "Next", .marked = false});
  }
}

}  // namespace

std::optional<Question> opencode_screen_question(std::string_view styled) {
  auto panel = daemon::opencode_panel_text(styled);
  if (!panel) return std::nullopt;
  if (!panel->has_options) {
    if (!panel->tabbed || panel->hint.find("submit") == std::string::npos) return std::nullopt;
    return Question{.asks = std::move(panel->asks),
                    .about = std::move(panel->about),
                    .choices = {Choice{.n = 1, .label = "Submit", .marked = true}}};
  }
  auto list = daemon::question_choices(panel->text);
  if (!list) return std::nullopt;
  adjust_opencode_choices(list->question.choices, panel->hint, panel->tabbed);
  return std::move(list->question);
}

std::optional<Question> screen_question(AgentKind agent, std::string_view screen, std::string_view hint) {
  if (agent == AgentKind::claude) return claude_screen_question(screen, hint);
  auto list = daemon::question_choices(screen);
  if (!list) return std::nullopt;
  Question question = std::move(list->question);
  if (agent == AgentKind::codex) {
    question.answerable = question.answerable && daemon::codex_approval_question(screen, question.about);
  } else {
    question.answerable = false;
  }
  return question;
}

bool screen_asks(const Question& question, AgentKind agent, std::string_view screen) {
  switch (agent) {
    case AgentKind::codex:
      return daemon::read_codex_approval(screen, question.about);
    case AgentKind::claude:
      if (daemon::read_claude_plan_prompt(screen, question.choices)) return false;
      return daemon::read_claude_approval(screen, "").has_value();
    case AgentKind::opencode:
      return false;
  }
  return false;
}

bool same_ignoring_checkmarks(const Question& a, const Question& b) {
  return replace_all(a.about, "☒", "☐") == replace_all(b.about, "☒", "☐");
}

bool question_has_choice(const Question& question, std::uint32_t n, std::string_view label) {
  return std::any_of(question.choices.begin(), question.choices.end(),
                     [&](const Choice& c) { return c.n == n && c.label == label; });
}

std::uint32_t marked_choice(const Question& question) {
  auto marked = std::ranges::find_if(question.choices, [](const Choice& c) { return c.marked; });
  return marked == question.choices.end() ? 0 : marked->n;
}

std::optional<std::string> input_box_text(AgentKind agent, std::string_view screen) {
  if (agent == AgentKind::claude) {
    auto box = daemon::read_claude_prompt(screen);
    if (!box) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < box->size(); ++i) {
      if (i > 0) out += '\n';
      out += (*box)[i];
    }
    return out;
  }
  if (agent == AgentKind::codex) return daemon::read_codex_prompt(screen);
  return daemon::opencode_input_box(screen);
}

bool cursor_in_input_box(AgentKind agent, std::string_view screen, bool cursor_visible, std::size_t cursor_row) {
  if (!cursor_visible) return false;
  switch (agent) {
    case AgentKind::claude:
      return true;
    case AgentKind::codex:
      return daemon::codex_cursor_in_input(screen, cursor_row);
    case AgentKind::opencode:
      return daemon::opencode_cursor_in_input(screen, cursor_row);
  }
  return false;
}

bool input_box_missing(AgentKind agent, std::string_view screen) {
  switch (agent) {
    case AgentKind::codex:
      return daemon::codex_banner_visible(screen);
    case AgentKind::claude:
      return !long_line_starting(screen, "──");
    case AgentKind::opencode:
      return !long_line_starting(screen, "╹▀");
  }
  return false;
}

bool screen_shows_paste(std::string_view text, std::string_view message) {
  if (text.find("[Image") != std::string_view::npos || text.find("[Pasted") != std::string_view::npos) return true;
  std::vector<char32_t> key = alphanumerics(message);
  if (key.empty()) return true;
  if (key.size() > kPasteKey) key.resize(kPasteKey);
  return contains(alphanumerics(text), key);
}

std::string topic_from_title(AgentKind agent, std::string_view title) {
  std::string_view trimmed = utf8::trim(title);
  std::string_view topic;
  if (agent == AgentKind::claude) {
    if (trimmed.empty()) return {};
    auto glyph = utf8::next(trimmed, 0);
    if (u_isalnum(static_cast<UChar32>(glyph.value))) return {};
    std::string_view rest = trimmed.substr(glyph.length);
    if (!rest.starts_with(' ')) return {};
    topic = rest.substr(1);
    if (topic == "Claude Code") return {};
  } else if (agent == AgentKind::opencode) {
    if (!trimmed.starts_with("OC | ")) return {};
    topic = trimmed.substr(5);
  } else {
    topic = daemon::codex_title_topic(trimmed);
  }
  return utf8::single_spaced(clean_and_cut(topic, kTopicLimit));
}

bool screen_ends_recent_answer(const ConversationState& state, std::string_view text) {
  std::vector<char32_t> tail = alphanumerics(text);
  if (tail.empty()) return false;
  if (tail.size() > kAnswerTail) tail.erase(tail.begin(), tail.end() - kAnswerTail);
  const auto& rows = state.rows;
  for (std::size_t seen = 0; seen < kRecentRows && seen < rows.size(); ++seen) {
    const ChatRow& row = rows[rows.size() - 1 - seen];
    if (row.kind == "agent" && contains(alphanumerics(row.text), tail)) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> split_session_only(std::string_view text) {
  constexpr std::string_view kMark = "` for this session only";
  const std::size_t at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + kMark.size()))};
}

}  // namespace corvanel::history
