#pragma once
// Channel: the native end of a channel a page passed as an argument. What is
// sent reaches the page's handler as numbered messages, in the order sent,
// for as long as the page lives; after the page went away a send does
// nothing. Safe to call from any thread.

#include <memory>
#include <string>

#include <boost/json/value.hpp>

namespace corvanel::desktop {

class Channel {
 public:
  virtual ~Channel() = default;
  // One raw binary message; an empty one is a message too.
  virtual void send_bytes(std::string bytes) = 0;
  virtual void send_json(boost::json::value value) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace corvanel::desktop
