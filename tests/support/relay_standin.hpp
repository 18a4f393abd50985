#pragma once
// A stand-in for the relay service, on 127.0.0.1, for tests. Computers
// register at /v1/host and keep that connection standing; devices dial at
// /v1/dial; the computer takes a dial at /v1/accept; the stand-in then pairs
// the two links and carries their messages unread. /v1/ping answers pings.
// Notifications that computers send ("push") may be answered ("pushed").
// It runs on a thread of its own, so tests set it up and wait on it from any
// thread or coroutine.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_certificate.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::testing {

// An HTTP answer in place of the WebSocket upgrade.
struct RelayRefusal {
  unsigned status = 404;
  std::optional<std::string> relay;   // the corvanel-relay header
  std::optional<std::string> relays;  // the corvanel-relays header
};

struct RelayRegistration {
  std::string host;
  std::optional<std::string> key;  // the account key, as the computer sent it
  bool team = false;
};

struct RelayState {
  std::vector<RelayRegistration> registrations;  // accepted ones, in order
  std::size_t refusals = 0;                      // upgrades answered with an HTTP refusal
  std::vector<std::string> hosts;                // with a standing connection now
  std::vector<std::string> announced;            // connection ids of dials told to computers
  std::size_t pending_dials = 0;                 // announced, not yet accepted
  std::size_t pairs = 0;                         // links carried now
  std::vector<std::string> host_texts;           // text messages computers sent on standing links
  std::size_t pings_ended = 0;                   // ping links the other side has closed
  std::size_t passed = 0;                        // messages carried across pairs, both ways

  std::size_t registrations_of(std::string_view host) const;
  bool connected(std::string_view host) const;
};

struct RelayStandinOptions {
  WebSocketStandin::Security security = WebSocketStandin::Security::Plain;
  std::string host_token;  // the bearer of /v1/host and /v1/accept; empty takes any
  // The bearer of /v1/dial, or the subprotocol "corvanel.token.<token>" a
  // browser offers there instead; empty takes any.
  std::string dial_token;
  std::chrono::milliseconds answer_limit{10000};  // for the computer to accept a dial
  std::size_t pending_limit = 16;                 // dials waiting for their computer
  std::uint16_t port = 0;                         // 0: a free one
};

class RelayStandin {
 public:
  explicit RelayStandin(RelayStandinOptions options);
  RelayStandin(const RelayStandin&) = delete;
  RelayStandin& operator=(const RelayStandin&) = delete;
  ~RelayStandin();

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" or "wss://...": the place, without a final "/".
  std::string url() const;
  const TestCertificate& certificate() const;

  // Refusals stay until they are cleared with nullopt.
  void refuse_registrations(std::optional<RelayRefusal> refusal);
  void refuse_dials(std::optional<RelayRefusal> refusal);
  // The list of the "relays" message: sent after every later registration,
  // and at once to the computers registered now.
  void set_relays(std::vector<std::string> relays);
  void set_answer_limit(std::chrono::milliseconds limit);
  // Holds every joined message this long before passing it on, so the
  // relay is slower than a direct path on the same machine.
  void set_pass_delay(std::chrono::milliseconds delay);
  // Answers every later "push" with {"t":"pushed","sent":sent} and its "to"
  // and "subscription"; nullopt stops answering.
  void answer_pushes(std::optional<std::string> sent);
  // Answers the other texts a computer sends on its standing connection
  // (the team link's checks) with what `answer` gives; empty: no answer.
  using HostTextAnswer = std::function<std::optional<std::string>(const std::string& text)>;
  void answer_host_texts(HostTextAnswer answer);

  // Sends these text messages, in order, on a computer's standing
  // connection, as a relay gone bad might.
  void tell_host(std::string_view host, std::vector<std::string> texts);
  // Ends a computer's standing connection without a close message.
  void drop_host(std::string_view host);
  // Closes both links of a carried pair with `code` and `reason`.
  void close_pair(std::string_view conn, std::uint16_t code, std::string_view reason);

  RelayState state() const;
  // True once `condition` holds, false when `limit` passed first; blocks the thread.
  bool wait_until(const std::function<bool(const RelayState&)>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The same for a coroutine; the caller's thread stays free.
  boost::asio::awaitable<bool> until(std::function<bool(const RelayState&)> condition,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanel::testing
