#include "net/relay_session.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "base/notify.hpp"
#include "base/task.hpp"
#include "net/network_watch.hpp"
#include "net/websocket_carrier.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

namespace {

// Set once by the watch, read before every read of the carrier.
struct Changed {
  std::atomic<bool> happened{false};
  base::Notify wake;
};

asio::awaitable<void> note_change(asio::awaitable<void> change, std::shared_ptr<Changed> changed) {
  co_await std::move(change);
  changed->happened.store(true);
  changed->wake.notify_one();
}

class WatchedIncoming final : public CarrierIncoming {
 public:
  WatchedIncoming(std::unique_ptr<CarrierIncoming> inner, asio::awaitable<void> change,
                  asio::any_io_executor executor)
      : inner_(std::move(inner)), watch_(base::spawn(std::move(executor), note_change(std::move(change), changed_))) {}

  asio::awaitable<Received> next() override {
    if (inner_ && !changed_->happened.load()) {
      // The change takes nothing: a message the read had not yet given
      // stays with the carrier, which ends here anyway.
      auto first = co_await base::race(inner_->next(), changed_->wake.notified());
      if (first.index() == 0) co_return std::move(std::get<0>(first));
    }
    inner_.reset();
    co_return carrier_ended();
  }

  bool last_from_hop() const override { return inner_ && inner_->last_from_hop(); }

 private:
  std::unique_ptr<CarrierIncoming> inner_;
  std::shared_ptr<Changed> changed_ = std::make_shared<Changed>();
  base::Task watch_;
};

}  // namespace

std::unique_ptr<CarrierIncoming> watched_incoming(std::unique_ptr<CarrierIncoming> incoming,
                                                  asio::awaitable<void> change, asio::any_io_executor executor) {
  return std::make_unique<WatchedIncoming>(std::move(incoming), std::move(change), std::move(executor));
}

Session start_relay_session(WebSocket socket, noise::Channel channel, std::uint8_t role,
                            asio::any_io_executor executor, base::Clock& clock) {
  std::optional<asio::ip::address> local;
  if (auto endpoint = socket.local_endpoint()) local = endpoint->address();
  Carrier carrier = websocket_carrier(std::move(socket));
  carrier.incoming =
      watched_incoming(std::move(carrier.incoming), watch_network_change(clock, local), executor);
  return start_session(std::move(executor), clock, std::move(carrier), std::move(channel), role);
}

}  // namespace corvanel::net
