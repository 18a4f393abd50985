#pragma once
// SetupError: how setting this computer up as a host fails (starting the
// local daemon, enabling it for the account, registering it again, taking
// over its service). The pages get it as a JSON record tagged by "kind" or
// as one text in the person's language.

#include <cstdint>
#include <string>
#include <variant>

#include <boost/json/value.hpp>

namespace corvanel::desktop {

// The account service's own error record, as its client reads it.
struct AccountError {
  std::string code;
  std::string message;
  std::uint16_t status = 0;
  friend bool operator==(const AccountError&, const AccountError&) = default;
};

struct SetupError {
  struct NeedSignIn {
    friend bool operator==(const NeedSignIn&, const NeedSignIn&) = default;
  };
  struct Service {
    AccountError said;
    friend bool operator==(const Service&, const Service&) = default;
  };
  // Despite the name, every failure with a text of its own that fits no
  // other kind (a file, folder or process error, or a fixed sentence).
  struct Copy {
    std::string why;
    friend bool operator==(const Copy&, const Copy&) = default;
  };
  struct Start {
    std::string why;
    // The daemon's log file.
    std::string log;
    friend bool operator==(const Start&, const Start&) = default;
  };
  struct Relay {
    std::string why;
    friend bool operator==(const Relay&, const Relay&) = default;
  };
  struct Busy {
    friend bool operator==(const Busy&, const Busy&) = default;
  };

  std::variant<NeedSignIn, Service, Copy, Start, Relay, Busy> kind;
  friend bool operator==(const SetupError&, const SetupError&) = default;
};

// {"kind": "needSignIn" | "service" | "copy" | "start" | "relay" | "busy",
// and the kind's fields}, members in byte order of their names.
boost::json::value setup_error_json(const SetupError& error);

// The text a person reads, in the language chosen now.
std::string setup_error_text(const SetupError& error);

}  // namespace corvanel::desktop
