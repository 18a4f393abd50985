/*
 * Sorts a pane title by its leading characters and turns a run of titles into status changes. The
 * caller's watch is the only state between calls: until it is trusted, the time of the first
 * spinner is weighed, and after that one busy spell is followed to its end. Time limits are tested
 * only when a title is passed in, so an unchanged title has to be passed again for them to take
 * effect.
 */
#include "daemon/agents/codex/title.hpp"

#include "core/utf8.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::string_view kActionMarks[] = {"[ ! ] Action Required", "[ . ] Action Required"};
// Compared with >, while kPlainTrustMs is compared with >=, so both limits are first met at 3001
// ms.
constexpr std::uint64_t kLateSpinnerMs = 3000;
constexpr std::uint64_t kSpinnerTrustMs = 6000;
constexpr std::uint64_t kPlainTrustMs = 3001;
constexpr std::uint64_t kDoneSpellMs = 5001;

// Wall-clock time can step back; plain unsigned subtraction would then wrap to a huge span and
// pass every limit.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::string_view skip_bars_and_spaces(std::string_view text) {
  std::size_t at = text.find_first_not_of("| ");
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

// The text before the last " | ", trimmed; empty when there is none.
std::string_view before_last_bar(std::string_view text) {
  std::size_t at = text.rfind(" | ");
  if (at == std::string_view::npos) return {};
  return utf8::trim(text.substr(0, at));
}

// A braille character (U+2800 to U+28FF) counts only with a space right after it, so one standing
// alone is a plain title.
bool is_spinner_title(std::string_view title) {
  if (title.empty()) return false;
  auto first = utf8::next(title, 0);
  if (first.value < 0x2800 || first.value > 0x28FF || first.length == 0) return false;
  return title.size() > first.length && title[first.length] == ' ';
}

// Text without the mark comes back unchanged, which lets codex_title_topic try both marks in turn.
std::string_view after_mark(std::string_view text, std::string_view mark) {
  if (text.size() < mark.size() || !text.starts_with(mark)) return text;
  return skip_bars_and_spaces(text.substr(mark.size()));
}

TermStatus status_of(AgentState state) {
  TermStatus status;
  status.state = state;
  return status;
}

}  // namespace

CodexTitle parse_codex_action_title(std::string_view title) {
  for (auto mark : kActionMarks) {
    // "[ ! ] Action Required | Fix tests | repo" gives the topic "Fix tests"; with only "| repo"
    // after the mark the topic is empty.
    if (title.size() >= mark.size() && title.starts_with(mark))
      return {CodexTitle::Kind::action, std::string(before_last_bar(after_mark(title, mark)))};
  }
  if (is_spinner_title(title)) return {CodexTitle::Kind::working, {}};
  return {};
}

std::optional<TermStatus> codex_title_status(CodexTitleWatch& watch, std::string_view title, std::uint64_t now) {
  if (!watch.first_seen) watch.first_seen = now;
  CodexTitle parsed = parse_codex_action_title(title);
  if (!watch.trusted) {
    switch (parsed.kind) {
      case CodexTitle::Kind::working:
        if (!watch.working_seen) watch.working_seen = now;
        // With the first title at 0, a spinner first seen at 3001 is trusted at once, but one
        // first seen at 1000 has to wait until 7000. Until then busy stays false, so the spell
        // starts at the moment of trust.
        if (since(*watch.working_seen, *watch.first_seen) > kLateSpinnerMs ||
            since(now, *watch.working_seen) >= kSpinnerTrustMs) {
          watch.trusted = true;
        } else {
          return std::nullopt;
        }
        break;
      case CodexTitle::Kind::action:
        watch.trusted = true;
        break;
      case CodexTitle::Kind::plain:
        // A plain title after a spinner shows that the early spinner has gone, so later ones can
        // be believed.
        if (watch.working_seen || since(now, *watch.first_seen) >= kPlainTrustMs) watch.trusted = true;
        break;
    }
  }
  switch (parsed.kind) {
    case CodexTitle::Kind::working:
      if (!watch.busy) watch.spell_start = now;
      watch.busy = true;
      return status_of(AgentState::working);
    case CodexTitle::Kind::action: {
      // Working and action share one spell, so an approval in the middle does not restart its
      // clock.
      if (!watch.busy) watch.spell_start = now;
      watch.busy = true;
      TermStatus blocked = blocked_status("permission", parsed.topic);
      blocked.keys = PromptKeys{"y", "\x1b"};
      return blocked;
    }
    case CodexTitle::Kind::plain:
      break;
  }
  if (!watch.busy) return std::nullopt;
  // Cleared so that the end of a spell is reported once. A spell from 1000 to 6001 ends as done,
  // one to 6000 as idle.
  watch.busy = false;
  return status_of(since(now, watch.spell_start) >= kDoneSpellMs ? AgentState::done : AgentState::idle);
}

std::string_view codex_title_topic(std::string_view title) {
  std::string_view rest = utf8::trim(title);
  rest = after_mark(rest, kActionMarks[0]);
  rest = after_mark(rest, kActionMarks[1]);
  // The added 1 drops the space that is_spinner_title has just checked.
  if (is_spinner_title(rest)) rest = rest.substr(utf8::next(rest, 0).length + 1);
  return before_last_bar(rest);
}

}  // namespace corvanel::daemon
