/*
 * Answers questions about a captured screen or title, handing whatever depends on an agent's
 * layout to that agent's driver. The paste and recent-answer tests need no driver: they reduce
 * both sides to letters and digits, so wrapping, borders and punctuation added by the terminal do
 * not spoil a match. Nothing is kept between calls; each answer rests on the arguments and the
 * driver alone.
 */
#include "daemon/history/screen_readers.hpp"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "daemon/agents/agent_driver.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::history {

namespace {

constexpr std::size_t kTopicLimit = 200;
// This and `kAnswerTail` count letters and digits, not bytes; `kRecentRows` counts rows of every
// kind.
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

// An empty needle would be found in any text that is not empty, so both callers settle that case
// first.
bool contains(const std::vector<char32_t>& hay, const std::vector<char32_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The search goes on behind the inserted text, so a replacement is never replaced again. `from`
// must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::optional<Question> shown(std::optional<daemon::ScreenQuestion> read) {
  if (!read) return std::nullopt;
  return std::move(read->shown);
}

}  // namespace

std::optional<Question> styled_screen_question(AgentKind agent, std::string_view styled) {
  return shown(daemon::agent_driver(agent).styled_question(styled));
}

std::optional<Question> screen_question(AgentKind agent, std::string_view screen, std::string_view hint) {
  return shown(daemon::agent_driver(agent).screen_question(screen, hint));
}

bool screen_asks(const Question& question, AgentKind agent, std::string_view screen) {
  return daemon::agent_driver(agent).approval_shown(question, screen);
}

// Ticking a box does not make a new question: "☒ Tests" equals "☐ Tests". The choices are not
// compared.
bool same_ignoring_checkmarks(const Question& a, const Question& b) {
  return replace_all(a.about, "☒", "☐") == replace_all(b.about, "☒", "☐");
}

// Number and label must both fit, so a 2 meant for "No" is refused once choice 2 reads "Yes".
bool question_has_choice(const Question& question, std::uint32_t n, std::string_view label) {
  return std::any_of(question.choices.begin(), question.choices.end(),
                     [&](const Choice& c) { return c.n == n && c.label == label; });
}

// With several marked, the first one counts.
std::uint32_t marked_choice(const Question& question) {
  auto marked = std::ranges::find_if(question.choices, [](const Choice& c) { return c.marked; });
  return marked == question.choices.end() ? 0 : marked->n;
}

std::optional<std::string> input_box_text(AgentKind agent, std::string_view screen) {
  return daemon::agent_driver(agent).box_text(screen);
}

bool cursor_in_input_box(AgentKind agent, std::string_view screen, bool cursor_visible, std::size_t cursor_row) {
  // A hidden cursor's row tells nothing, so the driver is not asked.
  return cursor_visible && daemon::agent_driver(agent).cursor_in_input(screen, cursor_row);
}

bool input_box_missing(AgentKind agent, std::string_view screen) {
  return daemon::agent_driver(agent).box_missing(screen);
}

bool screen_shows_paste(std::string_view text, std::string_view message) {
  // The agent may show a placeholder in place of the pasted text, so either one counts for any
  // message.
  if (text.find("[Image") != std::string_view::npos || text.find("[Pasted") != std::string_view::npos) return true;
  std::vector<char32_t> key = alphanumerics(message);
  // A message such as "!!!" leaves nothing to look for and counts as shown.
  if (key.empty()) return true;
  // The start is enough, as the rest may be cut off or scrolled: "Please fix the bug" is looked
  // for as "Pleasefixt".
  if (key.size() > kPasteKey) key.resize(kPasteKey);
  return contains(alphanumerics(text), key);
}

std::string topic_from_title(AgentKind agent, std::string_view title) {
  std::string_view topic = daemon::agent_driver(agent).title_topic(utf8::trim(title));
  return utf8::single_spaced(clean_and_cut(topic, kTopicLimit));
}

bool screen_ends_recent_answer(const ConversationState& state, std::string_view text) {
  std::vector<char32_t> tail = alphanumerics(text);
  if (tail.empty()) return false;
  // Keeps the end of the text, where the newest output stands; a shorter text is used whole.
  if (tail.size() > kAnswerTail) tail.erase(tail.begin(), tail.end() - kAnswerTail);
  const auto& rows = state.rows;
  // Walks back from the newest row. Rows of other kinds use up the count too, so an answer behind
  // eight later rows is not found. The tail may lie anywhere in the row.
  for (std::size_t seen = 0; seen < kRecentRows && seen < rows.size(); ++seen) {
    const ChatRow& row = rows[rows.size() - 1 - seen];
    if (row.kind == "agent" && contains(alphanumerics(row.text), tail)) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> split_session_only(std::string_view text) {
  // The mark begins with the closing backtick, so that goes with it: "Allow `git push` for this
  // session only?" splits into "Allow `git push" and "?".
  constexpr std::string_view kMark = "` for this session only";
  const std::size_t at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + kMark.size()))};
}

}  // namespace corvanel::history
