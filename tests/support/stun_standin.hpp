#pragma once
// A stand-in for an address-discovery (STUN) server on 127.0.0.1, for tests.
// It answers each Binding Request with a Binding Success Response holding
// an XOR-MAPPED-ADDRESS: the sender's own address, or the one set with
// `map_to`. It runs on a thread of its own and counts what it received.

#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace corvanel::testing {

class StunStandin {
 public:
  StunStandin();
  ~StunStandin();
  StunStandin(const StunStandin&) = delete;
  StunStandin& operator=(const StunStandin&) = delete;

  std::uint16_t port() const;
  boost::asio::ip::udp::endpoint endpoint() const;
  // The address every answer reports from now on; nothing for the sender's.
  void map_to(std::optional<boost::asio::ip::udp::endpoint> mapped);
  // Stops answering (requests are still counted).
  void set_silent(bool silent);
  std::size_t requests() const;
  // Every request received, in order.
  std::vector<std::vector<std::uint8_t>> received() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvanel::testing
