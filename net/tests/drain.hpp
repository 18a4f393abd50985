#pragma once
// Reads a carrier's incoming half to its end and writes down each item:
// messages through `show`, errors as "error: " and their text, then "end".

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/carrier.hpp"

namespace corvanel::net::testing {

template <class Show>
boost::asio::awaitable<std::vector<std::string>> drain(CarrierIncoming& incoming, Show show) {
  std::vector<std::string> items;
  for (;;) {
    Received item = co_await incoming.next();
    if (!item) {
      items.push_back("error: " + item.error().message);
      continue;
    }
    if (!item->has_value()) break;
    items.push_back(show(**item));
  }
  items.push_back("end");
  co_return items;
}

}  // namespace corvanel::net::testing
