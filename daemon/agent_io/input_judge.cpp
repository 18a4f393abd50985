/*
 * Picks the next step of a send from one look, in a fixed order. An update notice or a running
 * update stops it at once, and a missing provider or box is given time. Then the box is read and
 * judged ready or a draft, and whatever is left is retried by count.
 */
#include "daemon/agent_io/input_judge.hpp"

#include <algorithm>
#include <array>


namespace corvanel::daemon {

namespace {

using namespace std::chrono_literals;

constexpr auto kAgentWait = 30s;
constexpr auto kProviderWait = 15s;

// Indexed by the value of NotSent, so the order must follow the enum: no_agent is 6 and gives
// "no-agent".
constexpr std::array<std::string_view, 7> kNotSentTexts = {"asks",     "draft", "unsure",  "stuck",
                                                           "updating", "check", "no-agent"};

InputStep stop(NotSent why) { return InputStep{.kind = InputStep::Kind::stop, .why = why}; }
InputStep of_kind(InputStep::Kind kind) { return InputStep{.kind = kind}; }

InputStep recovery_step(const AgentDriver& driver) {
  if (driver.recovery == BoxRecovery::nudge) return of_kind(InputStep::Kind::nudge);
  return InputStep{.kind = InputStep::Kind::press, .key = "Escape"};
}

}  // namespace

std::string_view not_sent_text(NotSent why) { return kNotSentTexts[static_cast<std::size_t>(why)]; }

InputStep judge_input(const AgentDriver& driver, const InputLook& look) {
  const std::string_view screen = look.screen;
  if (driver.update_notice(screen)) return stop(NotSent::asks);
  if (look.updating) return stop(NotSent::updating);
  if (driver.no_provider(screen)) {
    if (look.since_first < kProviderWait) return of_kind(InputStep::Kind::wait);
    return stop(NotSent::asks);
  }
  auto prompt = driver.prompt_lines(screen);
  const bool box_missing = driver.box_missing(screen);
  // A blank screen gets 30 s; one with anything drawn gets the driver's own limit, if it has one.
  // Past the limit the look falls through and is counted.
  if (box_missing && !prompt) {
    bool drawn = std::any_of(screen.begin(), screen.end(), [](char c) { return c != ' ' && c != '\n'; });
    std::chrono::seconds limit = drawn && driver.drawn_box_wait ? *driver.drawn_box_wait : kAgentWait;
    if (std::chrono::duration_cast<std::chrono::seconds>(look.since_first) < limit) {
      return of_kind(InputStep::Kind::wait);
    }
  }
  // Equality makes recovery happen once: the step taken at 4 counts the look, so the next one
  // arrives with 5.
  const bool recover = look.looks == kRecoverAfterLooks;
  if (driver.box_is_prompt) {
    if (prompt) {
      return InputStep{.kind = InputStep::Kind::ready,
                       .before = driver.box_text(screen),
                       .suggestion_check = std::move(prompt)};
    }
    if (recover) return recovery_step(driver);
  } else {
    if (look.cursor_row && driver.cursor_in_input(screen, *look.cursor_row)) {
      auto box = driver.box_text(screen);
      // A box that cannot be read is treated as a draft, so nothing is typed into unknown text.
      if (!box || driver.input_has_text(*box)) return stop(NotSent::draft);
      return InputStep{.kind = InputStep::Kind::ready, .before = std::move(box)};
    }
    if (recover) {
      if (look.queued || look.state == AgentState::working) return stop(NotSent::asks);
      return recovery_step(driver);
    }
  }
  // With 31 counted looks the answer is still retry; with 32 it is stop.
  if (look.looks + 1 > kLookLimit) return stop(box_missing ? NotSent::stuck : NotSent::asks);
  return of_kind(InputStep::Kind::retry);
}

}  // namespace corvanel::daemon
