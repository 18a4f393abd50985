#pragma once
// A host state on a temporary home, the computer's key, and devices that
// reach serve_connection over a Unix socket pair or serve_session directly,
// all on one io_context run by the test.

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/json/object.hpp>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "daemon/serving/hello.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "net/asio_byte_stream.hpp"

namespace corvanel::daemon::testing {

// Operations the stand-in dispatcher knows: "hello", "list" (no terminals),
// "size" (the length of `text`); everything else is unknown.
inline asio::awaitable<OpResult> stand_in_dispatch(const records::Request& request, std::shared_ptr<HostContext>,
                                                   bool) {
  if (request.op == "hello") co_return json::value(json::object{{"name", "test computer"}});
  if (request.op == "list") co_return json::value(json::array());
  if (request.op == "size") co_return json::value(request.text.size());
  co_return fail("unknown op");
}

// Like stand_in_dispatch, and "wait" answers once the gate is opened.
inline asio::awaitable<OpResult> gated_dispatch(std::shared_ptr<base::Notify> gate, const records::Request& request,
                                                std::shared_ptr<HostContext> host, bool read_only) {
  if (request.op != "wait") co_return co_await stand_in_dispatch(request, std::move(host), read_only);
  co_await gate->notified();
  co_return json::value("opened");
}

// Viewers may only look.
inline bool stand_in_team_table(bool is_operator, std::string_view op) {
  return is_operator || op == "hello" || op == "list";
}

class Served {
 public:
  explicit Served(base::Clock& clock) : clock_(clock), keys_(noise::Keypair::generate().value()) {
    (void)ensure_home_folders(home_.paths());
    TermTable table;
    table["ab12cd34"] = StoredTerm{Term{.id = "ab12cd34", .name = "shell", .agent = "shell"}, std::nullopt};
    host_ = new_host_context(std::make_shared<Sessions>(home_.paths(), TmuxServer{}, std::move(table), clock),
                             std::nullopt);
    host_->home.set(HomeSlot{home_.paths(), false});
    services_ = std::make_shared<ServingServices>();
    services_->dispatch_op = [gate = gate_](const records::Request& request, std::shared_ptr<HostContext> host,
                                            bool read_only) {
      return gated_dispatch(gate, request, std::move(host), read_only);
    };
    services_->team_op_allowed = stand_in_team_table;
  }

  std::shared_ptr<HostContext> host() const { return host_; }
  const TempHome& home() const { return home_; }
  const noise::Keypair& keys() const { return keys_; }
  std::shared_ptr<const ServingServices> services() const { return services_; }
  // Lets one "wait" request be answered.
  void open_gate() { gate_->notify_one(); }

  // Serves one end of a socket pair and connects a device on the other.
  asio::awaitable<net::Session> local_device() {
    auto executor = co_await asio::this_coro::executor;
    LocalStream computer(executor), device(executor);
    asio::local::connect_pair(computer, device);
    base::spawn(executor, [](std::shared_ptr<HostContext> host, LocalStream stream, noise::StaticKey key,
                             std::shared_ptr<const ServingServices> services,
                             base::Clock& clock) -> asio::awaitable<void> {
      (void)co_await serve_connection(host, std::move(stream), key, services, clock, [] {});
    }(host_, std::move(computer), noise::StaticKey::from_private(keys_.private_key).value(), services_, clock_))
        .detach();
    auto [reader, writer] = net::detail::split_stream(std::move(device));
    auto session = co_await connect_device(std::move(reader), std::move(writer), keys_.public_key, clock_);
    co_return std::move(session).value();
  }

 private:
  base::Clock& clock_;
  TempHome home_;
  noise::Keypair keys_;
  std::shared_ptr<HostContext> host_;
  std::shared_ptr<ServingServices> services_;
  std::shared_ptr<base::Notify> gate_ = std::make_shared<base::Notify>();
};

}  // namespace corvanel::daemon::testing
