#pragma once
// Whether a message may be typed into an agent now, judged from one look at
// its screen: stop (with why), look again, press a key, nudge the window so
// the agent redraws, or ready to type. Pure: the caller captures, presses
// and sleeps, and reads the questions and the agent's update state first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/agent_driver.hpp"
#include "daemon/records/status.hpp"

namespace corvanel::daemon {

// Why a message was not sent, as the reply says it.
enum class NotSent : std::uint8_t { asks, draft, unsure, stuck, updating, check, no_agent };

std::string_view not_sent_text(NotSent why);

// Looks that find no box before the window is nudged or Escape pressed, and
// before the call gives up.
inline constexpr int kRecoverAfterLooks = 4;
inline constexpr int kLookLimit = 32;

struct InputLook {
  std::string_view screen;
  std::optional<std::uint64_t> cursor_row;
  // Since the first look.
  std::chrono::steady_clock::duration since_first = {};
  // Looks counted so far that found no box.
  int looks = 0;
  bool queued = false;
  AgentState state = AgentState::idle;
  // Read from its history, for an agent that updates itself.
  bool updating = false;
};

struct InputStep {
  enum class Kind : std::uint8_t {
    stop,
    // Look again without counting the look.
    wait,
    // Count the look, then look again.
    retry,
    // Press `key`, count the look, look again.
    press,
    // Shrink and restore the window, count the look, look again.
    nudge,
    ready,
  };
  Kind kind = Kind::wait;
  NotSent why = NotSent::asks;
  std::string key;
  // Ready: the box's text before typing, when it was read.
  std::optional<std::string> before;
  // Ready: the prompt's lines, whose grey suggestion the caller must tell
  // from a draft before typing.
  std::optional<std::vector<std::string>> suggestion_check;
  friend bool operator==(const InputStep&, const InputStep&) = default;
};

InputStep judge_input(const AgentDriver& driver, const InputLook& look);

}  // namespace corvanel::daemon
