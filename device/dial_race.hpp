#pragma once
// The race of a device's dial over the relays that may hold a computer: the
// first relay at once, the next known one whenever two seconds pass without
// an answer or an answer rules a relay out, a relay's pointer to the relay
// that holds the computer (at most three times), the relays a relay names
// when it cannot tell, and the most telling failure when every attempt
// fails. Pure: the dial's loop starts the attempts it asks for, tells it how
// each one failed and when its deadline passed.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/instants.hpp"
#include "net/relay_error.hpp"

namespace corvanel::device {

using net::Duration;
using net::Instant;
using net::RelayError;

// Without an answer for this long the next queued relay starts; an
// answering relay that points at one still being dialled is dialled again
// after it.
inline constexpr Duration kNextRelayAfter = std::chrono::seconds(2);
inline constexpr Duration kDialAgainAfter = std::chrono::seconds(2);
// Pointers to another relay followed in one dial; a further one counts as offline.
inline constexpr std::size_t kRedirectLimit = 3;

// `url` without its trailing "/" characters.
std::string_view relay_base(std::string_view url);

// Appends to `waiting` the candidates that may be dialled after `primary`
// and are neither started nor waiting yet. A wss relay always may; a plain
// ws one only after a plain first relay.
void queue_relays(std::string_view primary, const std::vector<std::string>& candidates,
                  const std::vector<std::string>& started, std::deque<std::string>& waiting);

struct DialStart {
  std::string relay;
  Duration delay;
  friend bool operator==(const DialStart&, const DialStart&) = default;
};

class DialRace {
 public:
  // Asks for the first attempt, at the first relay, whatever its scheme.
  DialRace(std::string_view first_relay, const std::vector<std::string>& other_relays, Instant now);

  const std::string& primary() const { return primary_; }

  // The attempts to start now, in order; each is handed out once.
  std::vector<DialStart> take_starts();
  // The attempt at `relay` failed with `error`.
  void failed(std::string_view relay, RelayError error, Instant now);
  // The deadline passed with no attempt finishing.
  void deadline_passed(Instant now);
  // When the next queued relay starts unless an attempt finishes first;
  // none while nothing waits, or once the dial is over.
  std::optional<Instant> deadline() const;
  // Set once the dial has failed as a whole; never Elsewhere or Unsure.
  const std::optional<RelayError>& outcome() const { return outcome_; }

 private:
  void start(std::string relay, Duration delay);
  void start_next();
  void keep_if_none(RelayError error);
  void finish_if_idle();

  std::string primary_;
  std::vector<std::string> started_;
  std::vector<std::string> in_flight_;
  std::deque<std::string> waiting_;
  std::vector<DialStart> starts_;
  std::optional<RelayError> best_error_;
  std::size_t redirects_ = 0;
  Instant last_event_;
  std::optional<RelayError> outcome_;
};

}  // namespace corvanel::device
