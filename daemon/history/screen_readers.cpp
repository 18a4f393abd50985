#include "daemon/history/screen_readers.hpp"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "core/utf8.hpp"
#include "daemon/agents/text_helpers.hpp"
#include "daemon/agents/claude_screen.hpp"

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

}  // namespace

bool same_ignoring_checkmarks(const Question& a, const Question& b) {
  return replace_all(a.about, "☒", "☐") == replace_all(b.about, "☒", "☐");
}

bool question_has_choice(const Question& question, std::uint32_t n, std::string_view label) {
  return std::any_of(question.choices.begin(), question.choices.end(),
                     [&](const Choice& c) { return c.n == n && c.label == label; });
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
  if (agent != AgentKind::opencode) return std::nullopt;
  auto lines = daemon::split_lines(screen);
  std::size_t edge = lines.size();
  for (std::size_t i = lines.size(); i > 0; --i) {
    if (lines[i - 1].size() > 5 && lines[i - 1].starts_with("╹▀")) {
      edge = i - 1;
      break;
    }
  }
  if (edge == lines.size()) return std::nullopt;
  std::size_t top = edge;
  while (top > 0 && lines[top - 1].starts_with("┃")) --top;
  std::string out;
  for (std::size_t i = top; i < edge; ++i) {
    if (i > top) out += '\n';
    out += lines[i];
  }
  return out;
}

bool input_box_missing(AgentKind agent, std::string_view screen) {
  if (agent == AgentKind::claude) return !long_line_starting(screen, "──");
  if (agent == AgentKind::opencode) return !long_line_starting(screen, "╹▀");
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
    return {};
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
