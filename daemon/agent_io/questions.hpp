#pragma once
// A terminal's pending question or permission prompt as phones see it: read
// from the agent's screen against its status, with a stable id, the answer a
// phone is giving recorded on the prompt it saw, and Escape pressed into a
// working opencode until it stops.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

struct PendingAsk {
  std::string about;
  std::vector<Choice> choices;
  // The status's update time the ask was read against.
  std::uint64_t asked = 0;
  bool answerable = false;
  friend bool operator==(const PendingAsk&, const PendingAsk&) = default;
};

boost::asio::awaitable<Result<PendingAsk>> read_pending_ask(std::shared_ptr<HostContext> host, std::string term,
                                                            TermStatus status, std::optional<AgentKind> agent);

// 16 lower-case hex digits over the text and the choices' numbers and labels.
std::string question_fingerprint(const PendingAsk& ask);

// Only for an answerable ask with a text under 12 001 bytes.
std::optional<std::string> question_id(const PendingAsk& ask);

// Checks the terminal still asks, and records the answer's question id on a
// permission prompt (not for a viewer); the keys are typed by the caller.
boost::asio::awaitable<Result<PendingAsk>> answer_permission(std::shared_ptr<HostContext> host, std::string term,
                                                             bool viewer);

// Escape into a working agent, again while it keeps working, until it stops
// or asks for a second one; about 3 seconds at most.
boost::asio::awaitable<Result<void>> press_escape(std::shared_ptr<HostContext> host, std::string term);

}  // namespace corvanel::daemon
