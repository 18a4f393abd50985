#pragma once
// What the relay says on the computer's standing connection, read into what
// the relay loop acts on: a new list of places, a dial to take, a value for
// the mailbox's results, or the end of the connection. Pure: the loop hands
// in the text or close frame it received.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

namespace corvanel::net {

// Larger relay messages are not read; the link's read limit is the same.
inline constexpr std::size_t kRelayMessageLimit = std::size_t{1} << 20;

struct RelayMessage {
  // {"t":"relays"}: the string elements of its "relays" array, in order.
  struct Relays {
    std::vector<std::string> places;
  };
  // {"t":"incoming"} with a usable "conn": take the dial at that id.
  struct Incoming {
    std::string conn;
  };
  // Any other JSON value (null for a text that is not JSON): for the results.
  struct ForResults {
    boost::json::value value;
  };
  // Nothing to act on; `why` is for the log.
  struct Ignored {
    std::string why;
  };
  // A close frame: the connected period ends.
  struct Closed {
    bool replaced;  // the relay gave this computer's place to a newer connection
  };

  std::variant<Relays, Incoming, ForResults, Ignored, Closed> kind;
};

// A connection id is appended to the accept URL as it stands, so only
// 1 to 128 characters of [A-Za-z0-9._~-] are taken.
bool usable_conn_id(std::string_view conn);

RelayMessage read_relay_text(std::string_view text);
// `reason` is the close frame's reason, empty when it has none.
RelayMessage read_relay_close(std::string_view reason);

}  // namespace corvanel::net
