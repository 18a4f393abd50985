#pragma once
// The tool's way to a computer through the relay, as a device: the dial and
// the Noise handshake of the device side, for `join` (with its claim) and
// `attach` (with nothing). What the session needs from its surroundings
// lives as long as the session.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/relay_error.hpp"
#include "net/session.hpp"

namespace boost::asio::ssl {
class context;
}

namespace corvanel::cli {

struct RelayWay {
  std::string relay;
  std::string host_id;
  std::string dial_token;
  Key host_key{};    // the computer's public key
  Key device_key{};  // this device's private key
};

// The clock and the TLS setting of relay links; outlives the session.
class RelayDevice {
 public:
  RelayDevice();
  ~RelayDevice();
  RelayDevice(const RelayDevice&) = delete;
  RelayDevice& operator=(const RelayDevice&) = delete;

  base::Clock& clock() { return clock_; }

  // `payload` goes with the device's first handshake message.
  boost::asio::awaitable<Result<net::Session, net::RelayError>> dial(const RelayWay& way, Bytes payload);

 private:
  base::SystemClock clock_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace corvanel::cli
