#pragma once
// Opening a kept computer for a window's page: the native side dials the
// computer through the relay with the device key kept for it, checks its
// answer to the control hello, and then stands in for the computer on an
// in-memory pipe, answering the page's own handshake under a key pair made
// for that pipe and forwarding every stream the page opens. The page never
// sees the device key, the grant or the dial token. Route notices tell the
// page whether the session runs on the direct path and whether the relay
// path was lost.
//
// A connection made with an account grant or to a team computer is bound
// to the account: when its computers are disconnected (sign-out), its pipe
// ends and a connect under way fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "desktop/src/account/account.hpp"
#include "desktop/src/bridge/channel.hpp"
#include "desktop/src/local/pipes.hpp"
#include "desktop/src/remote/machines.hpp"
#include "device/p2p.hpp"
#include "device/relay_dial.hpp"
#include "net/byte_stream.hpp"
#include "net/relay_link.hpp"
#include "net/session.hpp"

namespace corvanel::desktop {

// A grant that ends sooner than this is renewed before the computer is dialled.
inline constexpr std::uint64_t kRenewAhead = 1'296'000;  // 15 days, in seconds
inline constexpr std::chrono::seconds kReachLimit{20};
inline constexpr std::size_t kPipeBuffer = 65536;

inline constexpr std::string_view kNotInList = "this computer is not in the list";
inline constexpr std::string_view kTeamAccessLost = "team_access_lost";
inline constexpr std::string_view kKeyDamaged = "the computer's key is damaged";
inline constexpr std::string_view kGrantDamaged = "the computer's grant is damaged";
inline constexpr std::string_view kNoRelay = "no relay is kept for this computer";
inline constexpr std::string_view kNotInTime = "the computer did not answer in time";
inline constexpr std::string_view kNotAccepted = "the computer did not accept this device: it may need pairing again";
inline constexpr std::string_view kNoAnswer = "the computer did not answer";
inline constexpr std::string_view kSignedOutConnecting = "signed out while connecting";

// What reaching a computer uses of the application.
struct Reach {
  Machines& machines;
  Account& account;
  base::Clock& clock;
  // Its clock is `clock`; TLS and name look-up for the relays.
  net::RelayDialer dialer;
  // This machine's name, under which its keys are registered or claimed.
  std::function<boost::asio::awaitable<std::string>()> device_name;
};

// The renewal predicate of every connection to a kept computer: it has a
// grant end, and that end lies less than 15 days after the clock's wall time
// (in whole seconds; 0 before 1970).
bool grant_due(const Machine& machine, const base::Clock& clock);

// Renews a due grant with a fresh way from the account, one renewal at a
// time in the whole application, only for a computer the signed-in account
// owns; a failure is only logged ("the grant could not be renewed: ...").
boost::asio::awaitable<void> renew_if_due(Reach& reach, std::string id);

// The kept computer when the signed-in account may use it: paired ones
// always, granted and team ones only to their owner; else kNotInList.
boost::asio::awaitable<Result<Machine>> usable_machine(Reach& reach, std::string_view id);

// Dials a computer as the record says (relays, dial token, host key, grant)
// with its kept device key: the relay dial and the handshake within 20 s.
boost::asio::awaitable<Result<device::DialedSession>> dial_machine(Reach& reach, const Machine& machine);

// The dial with the texts people read: kNotInTime, kNotAccepted, or the
// relay's own text.
boost::asio::awaitable<Result<device::DialedSession>> hello_timeout(Reach& reach, const device::DialTarget& target,
                                                                     std::vector<std::string> other_relays);

// {"id":1,"op":"hello"} on a control stream of its own, within 20 s: the
// reply's data (null when it has none), else kNoAnswer.
boost::asio::awaitable<Result<boost::json::value>> control_hello(const net::Session& session, base::Clock& clock);

// A team computer's hello: an object with team true, its permission the
// role of the computer's id, and readOnly true exactly for a viewer.
bool team_hello_fits(const boost::json::value& data, std::string_view role);

// The relay that answered, then the texts of `reported` (any JSON) not yet there.
std::vector<std::string> merge_relays(std::string answered, const boost::json::value& reported);

// The page's side of an opened computer.
struct OpenedMachine {
  std::string host_key;  // the pipe's public key, 64 hex characters
  device::SessionLink link;
};

// Reaches the computer, checks its hello, and starts the pump between the
// app end of the pipe and the computer's session.
boost::asio::awaitable<Result<OpenedMachine>> connect_machine(Reach& reach, std::string id,
                                                              std::unique_ptr<net::ByteReader> reader,
                                                              std::unique_ptr<net::ByteWriter> writer);

// {"direct":...,"relayLost":...}, compact, in this order.
boost::json::value route_notice(const net::WaysStatus& status);

// The command: renews a due grant, connects, registers the pipe in the
// window's table and answers {"pipe","hostKey"}; route notices go to
// `route` from the first on. A page that reloaded or closed meanwhile gets
// kConnectionClosed and the session ends.
boost::asio::awaitable<Result<boost::json::value>> remote_open(Reach& reach, Pipes& pipes, std::string window,
                                                               std::string id, ChannelPtr bytes, ChannelPtr route);

}  // namespace corvanel::desktop
