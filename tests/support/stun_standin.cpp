/*
 * Listens on a loopback UDP port picked by the system and answers from one background thread. A
 * receive loop records each datagram it gets, decides whether it earns a reply, sends that reply
 * and waits for the next. The public methods run on the caller's thread and meet the loop through
 * the mutex, which guards the mapped address, the silent flag and the record.
 */
#include "tests/support/stun_standin.hpp"

#include <boost/asio/io_context.hpp>
#include <mutex>
#include <thread>

namespace corvanel::testing {

namespace asio = boost::asio;
using asio::ip::udp;

struct StunStandin::State {
  asio::io_context context;
  udp::socket socket{context, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::thread thread;
  mutable std::mutex mutex;
  std::optional<udp::endpoint> mapped;
  bool silent = false;
  std::vector<std::vector<std::uint8_t>> received;
  // Buffer and sender are used without the lock: one receive is pending at a time, and its handler
  // is done with both before the next starts.
  std::array<std::uint8_t, 1500> buffer{};
  udp::endpoint sender;

  void receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](boost::system::error_code ec, std::size_t size) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) answer(size);
      receive();
    });
  }

  void answer(std::size_t size) {
    std::optional<udp::endpoint> to_report;
    {
      // Recording comes before the checks and the send, so an unanswered or malformed datagram
      // still counts, and a caller holding a reply finds its request in the record.
      std::lock_guard lock(mutex);
      received.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
      if (silent || size < 20 || buffer[0] != 0x00 || buffer[1] != 0x01) return;
      to_report = mapped.value_or(sender);
    }
    std::vector<std::uint8_t> reply{0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42};
    // Bytes 8 to 19 are the request's transaction id, echoed so the client can match the reply.
    reply.insert(reply.end(), buffer.begin() + 8, buffer.begin() + 20);
    std::uint16_t port = to_report->port() ^ 0x2112;
    std::uint32_t address = to_report->address().to_v4().to_uint() ^ 0x2112A442;
    const std::uint8_t attribute[] = {0x00,
                                      0x20,
                                      0x00,
                                      0x08,
                                      0x00,
                                      0x01,
                                      static_cast<std::uint8_t>(port >> 8),
                                      static_cast<std::uint8_t>(port),
                                      static_cast<std::uint8_t>(address >> 24),
                                      static_cast<std::uint8_t>(address >> 16),
                                      static_cast<std::uint8_t>(address >> 8),
                                      static_cast<std::uint8_t>(address)};
    reply.insert(reply.end(), std::begin(attribute), std::end(attribute));
    boost::system::error_code ignored;
    socket.send_to(asio::buffer(reply), sender, 0, ignored);
  }
};

StunStandin::StunStandin() : state_(std::make_shared<State>()) {
  state_->receive();
  state_->thread = std::thread([state = state_.get()] { state->context.run(); });
}

StunStandin::~StunStandin() {
  state_->context.stop();
  // The thread holds only a raw pointer to the state, so it must end before state_ is released.
  state_->thread.join();
}

std::uint16_t StunStandin::port() const { return state_->socket.local_endpoint().port(); }

udp::endpoint StunStandin::endpoint() const { return state_->socket.local_endpoint(); }

void StunStandin::map_to(std::optional<udp::endpoint> mapped) {
  std::lock_guard lock(state_->mutex);
  state_->mapped = mapped;
}

void StunStandin::set_silent(bool silent) {
  std::lock_guard lock(state_->mutex);
  state_->silent = silent;
}

std::size_t StunStandin::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received.size();
}

std::vector<std::vector<std::uint8_t>> StunStandin::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

}  // namespace corvanel::testing
