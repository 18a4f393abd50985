#pragma once
// Call: one command call of a page as the bridge hands it to the commands,
// and Answer, the one value it gets back. The bridge makes the call from a
// script message (JSON arguments) or from a POST to /__ipc/<name> (raw bytes
// with the request's headers); the commands never see the window system.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/ascii.hpp"
#include "desktop/src/bridge/channel.hpp"

namespace corvanel::desktop {

struct BytesPayload {
  std::string body;
  // Request headers as sent; names compare without case.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name, or nothing.
  const std::string* header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (ascii::lowered(key) == ascii::lowered(name)) return &value;
    }
    return nullptr;
  }
};

using Payload = std::variant<boost::json::object, BytesPayload>;

// A success value (null for an empty success) or an error value: a text,
// or a record such as {"kind": "busy"}.
struct Answer {
  bool ok = true;
  boost::json::value value;

  static Answer success(boost::json::value value = nullptr) { return {true, std::move(value)}; }
  static Answer failure(boost::json::value value) { return {false, std::move(value)}; }
  friend bool operator==(const Answer&, const Answer&) = default;
};

struct Call {
  std::string name;
  Payload payload;
  // The calling window's label.
  std::string window;
  // The native end of the page's channel number n; safe on any thread.
  std::function<ChannelPtr(std::uint32_t n)> channel;
  // Called exactly once, on any thread.
  std::function<void(Answer)> answer;
};

}  // namespace corvanel::desktop
