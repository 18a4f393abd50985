#pragma once
// Reading a call's arguments by key, each refusal in the words the pages
// are promised: "invalid args `{key}` for command `{name}`: {reason}", the
// reason being a missing key, a bytes payload or the JSON reader's own text;
// a channel that is a text of another form gets the channel text alone.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/records/home.hpp"
#include "desktop/src/bridge/call.hpp"

namespace corvanel::desktop {

class Arguments {
 public:
  explicit Arguments(const Call& call) : call_(call) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // An unsigned 32-bit number, such as a pipe number.
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<boost::json::value> any(std::string_view key) const;
  Result<records::Awake> awake(std::string_view key) const;
  // "__CHANNEL__:<n>" made into the native end of the page's channel n.
  Result<ChannelPtr> channel(std::string_view key) const;

 private:
  Result<const boost::json::value*> find(std::string_view key) const;
  // Runs a JSON reader of T over the value; its failure text is the reason.
  template <class T>
  Result<T> read(std::string_view key) const;
  Error refuse(std::string_view key, std::string_view reason) const;

  const Call& call_;
};

}  // namespace corvanel::desktop
