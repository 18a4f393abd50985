#include "desktop/src/remote/open.hpp"

#include <algorithm>
#include <variant>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/log.hpp"
#include "base/task.hpp"
#include "core/hex.hpp"
#include "desktop/src/account/records.hpp"
#include "desktop/src/remote/computers.hpp"
#include "device/direct_hello.hpp"
#include "device/forwarding.hpp"
#include "device/path_keeper.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/p2p_settings.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kControlOpen = R"({"kind":"control"})";
constexpr std::string_view kHelloRequest = R"({"id":1,"op":"hello"})";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::uint64_t unix_seconds(const base::Clock& clock) { return base::wall_ms(clock) / 1000; }

// A grant or a team id ties the connection to the signed-in account.
bool account_bound(const Machine& machine) { return machine.grant.has_value() || split_machine_id(machine.id); }

// The remote session as the pipe table hands it to previews.
class LinkedSession final : public RemoteSession {
 public:
  explicit LinkedSession(device::SessionLink link) : link_(std::move(link)) {}
  bool is_open() const override { return !link_.route.closed(); }
  asio::awaitable<Result<net::SessionStream, net::StreamError>> open_stream(Bytes payload) const override {
    return link_.opener.open_stream(std::move(payload));
  }
  asio::awaitable<void> ended() const override {
    base::WatchReceiver<net::WaysStatus> route = link_.route;
    // Not a while on the awaited condition: g++ 12 miscompiles that form.
    for (;;) {
      bool more = co_await route.changed();
      if (!more) co_return;
    }
  }

 private:
  device::SessionLink link_;
};

// The page's pipe: two connected sockets with 64 KiB buffers each way.
struct PipeEnds {
  std::unique_ptr<net::ByteReader> table_reader, app_reader;
  std::unique_ptr<net::ByteWriter> table_writer, app_writer;
};

Result<PipeEnds> make_pipe(asio::any_io_executor executor) {
  asio::local::stream_protocol::socket table(executor), app(executor);
  boost::system::error_code error;
  asio::local::connect_pair(table, app, error);
  for (auto* end : {&table, &app}) {
    if (error) break;
    end->set_option(asio::socket_base::send_buffer_size(kPipeBuffer), error);
    if (!error) end->set_option(asio::socket_base::receive_buffer_size(kPipeBuffer), error);
  }
  if (error) return fail(error.message());
  PipeEnds ends;
  std::tie(ends.table_reader, ends.table_writer) = net::detail::split_stream(std::move(table));
  std::tie(ends.app_reader, ends.app_writer) = net::detail::split_stream(std::move(app));
  return ends;
}

// The page may only greet: no payload, any key (the pipe is the window's own).
bool admit_page(const Key&, ByteView payload) { return payload.empty(); }

// What the pump holds for its pipe.
struct Pump {
  std::unique_ptr<net::ByteReader> reader;
  std::unique_ptr<net::ByteWriter> writer;
  noise::Keypair keys;
  net::Session computer;
  // Set for a connection bound to the account: its version at the start.
  std::optional<AccountSubscription> since;
  device::ViewCount views;
  base::Task direct;  // the path keeper, when the computer offers a direct path
  ConnectionEntry entry;
};

asio::awaitable<void> pump_pipe(Pump pump, base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto [stop_sender, stop] = base::make_watch(false);
  base::Task signed_out;
  if (pump.since) {
    auto watch = [](AccountSubscription since, base::WatchSender<bool> stop) -> asio::awaitable<void> {
      co_await since.until_moved();
      stop.send(true);
    };
    signed_out = base::spawn(executor, watch(*pump.since, std::move(stop_sender)));
  }
  device::HelloOutcome hello = co_await device::direct_hello(std::move(pump.reader), std::move(pump.writer), pump.keys,
                                                             admit_page, std::move(stop), clock);
  if (auto* error = std::get_if<net::RelayError>(&hello)) {
    base::log_line("the page did not greet the other computer's pipe: " + net::relay_error_text(*error));
  } else if (auto* page = std::get_if<net::Session>(&hello)) {
    if (pump.since) {
      AccountSubscription since = *pump.since;
      (void)co_await base::race(device::forward_stream(*page, pump.computer, pump.views), since.until_moved());
    } else {
      co_await device::forward_stream(*page, pump.computer, pump.views);
    }
    page->close_session();
  }
  pump.computer.close_session();
  co_await pump.direct.stop();
  co_await signed_out.stop();
  // The entry leaves the open connections as the pump's frame goes.
}

asio::awaitable<void> route_events_task(ChannelPtr route, base::WatchReceiver<net::WaysStatus> status) {
  for (;;) {
    route->send_json(route_notice(status.borrow()));
    bool more = co_await status.changed();
    if (!more) co_return;
  }
}

}  // namespace

bool grant_due(const Machine& machine, const base::Clock& clock) {
  return machine.grantUntil && *machine.grantUntil < unix_seconds(clock) + kRenewAhead;
}

asio::awaitable<void> renew_if_due(Reach& reach, std::string id) {
  auto kept = reach.machines.find_machine(id);
  if (!kept || !grant_due(*kept, reach.clock)) co_return;
  auto held = co_await reach.machines.renew_lock().lock();
  kept = reach.machines.find_machine(id);
  if (!kept || !grant_due(*kept, reach.clock)) co_return;
  if (account_bound(*kept)) {
    auto owner = co_await reach.account.account_owner();
    if (!owner || kept->owner != owner) co_return;
  }
  std::string name = co_await reach.device_name();
  auto renewed = co_await take_machine(reach.machines, reach.account, id, std::move(name), kept->dialToken);
  if (!renewed) base::log_line("the grant could not be renewed: " + renewed.error().message);
}

asio::awaitable<Result<Machine>> usable_machine(Reach& reach, std::string_view id) {
  auto kept = reach.machines.find_machine(id);
  if (!kept) co_return fail(std::string(kNotInList));
  if (account_bound(*kept)) {
    auto owner = co_await reach.account.account_owner();
    if (!owner || !kept->owner || *kept->owner != *owner) co_return fail(std::string(kNotInList));
  }
  co_return std::move(*kept);
}

asio::awaitable<Result<device::DialedSession>> hello_timeout(Reach& reach, const device::DialTarget& target,
                                                             std::vector<std::string> other_relays) {
  auto dialed = co_await base::timeout(reach.clock, kReachLimit,
                                       device::relay_dial_handshake(reach.dialer, target, std::move(other_relays)));
  if (!dialed) co_return fail(std::string(kNotInTime));
  if (!*dialed) {
    const net::RelayError& error = dialed->error();
    if (std::holds_alternative<net::RelayError::Rejected>(error.kind)) co_return fail(std::string(kNotAccepted));
    co_return fail(net::relay_error_text(error));
  }
  co_return std::move(**dialed);
}

asio::awaitable<Result<device::DialedSession>> dial_machine(Reach& reach, const Machine& machine) {
  if (machine.relays.empty()) co_return fail(std::string(kNoRelay));
  auto team = split_machine_id(machine.id);
  device::DialTarget target;
  target.first_relay = machine.relays.front();
  target.host_id = team ? team->host_id : machine.id;
  target.dial_token = machine.dialToken;
  auto device_key = co_await reach.machines.load_machine_key(machine);
  if (!device_key) co_return device_key.error();
  target.device_key = *device_key;
  auto host_key = hex::decode_key(machine.hostKey);
  if (!host_key) co_return fail(std::string(kKeyDamaged));
  target.host_key = *host_key;
  if (machine.grant) {
    auto grant = hex::decode(*machine.grant);
    if (!grant) co_return fail(std::string(kGrantDamaged));
    target.payload = std::move(*grant);
  }
  std::vector<std::string> others(machine.relays.begin() + 1, machine.relays.end());
  co_return co_await hello_timeout(reach, target, std::move(others));
}

asio::awaitable<Result<json::value>> control_hello(const net::Session& session, base::Clock& clock) {
  auto ask = [](const net::Session& session) -> asio::awaitable<std::optional<json::value>> {
    auto opened = co_await session.request_stream(bytes_of(kControlOpen));
    if (!opened) co_return std::nullopt;
    net::SessionStream stream = std::move(*opened);
    auto sent = co_await stream.stream_send(bytes_of(kHelloRequest));
    if (!sent) co_return std::nullopt;
    for (;;) {
      auto event = co_await stream.stream_recv();
      auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
      if (data == nullptr) co_return std::nullopt;
      stream.ack(data->bytes.size());
      boost::system::error_code error;
      json::value reply = json::parse(
          std::string_view(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size()), error);
      if (error) co_return std::nullopt;
      const json::object* object = reply.if_object();
      const json::value* re = object ? object->if_contains("re") : nullptr;
      bool first = re && ((re->is_int64() && re->get_int64() == 1) || (re->is_uint64() && re->get_uint64() == 1));
      if (!first) continue;
      const json::value* ok = object->if_contains("ok");
      if (!ok || !ok->is_bool() || !ok->get_bool()) co_return std::nullopt;
      const json::value* answer = object->if_contains("data");
      co_return answer ? *answer : json::value(nullptr);
    }
  };
  auto answered = co_await base::timeout(clock, kReachLimit, ask(session));
  if (!answered || !*answered) co_return fail(std::string(kNoAnswer));
  co_return std::move(**answered);
}

bool team_hello_fits(const json::value& data, std::string_view role) {
  const json::object* object = data.if_object();
  if (object == nullptr) return false;
  const json::value* team = object->if_contains("team");
  const json::value* permission = object->if_contains("permission");
  const json::value* read_only = object->if_contains("readOnly");
  if (!team || !team->is_bool() || !team->get_bool()) return false;
  if (!permission || !permission->is_string() || permission->get_string() != role) return false;
  bool marked = read_only && read_only->is_bool() && read_only->get_bool();
  return marked == (role == "viewer");
}

std::vector<std::string> merge_relays(std::string answered, const json::value& reported) {
  std::vector<std::string> relays{std::move(answered)};
  const json::object* object = reported.if_object();
  const json::value* listed = object ? object->if_contains("relays") : nullptr;
  if (listed == nullptr || !listed->is_array()) return relays;
  for (const json::value& relay : listed->get_array()) {
    if (!relay.is_string()) continue;
    std::string text(relay.get_string());
    if (std::find(relays.begin(), relays.end(), text) == relays.end()) relays.push_back(std::move(text));
  }
  return relays;
}

asio::awaitable<Result<OpenedMachine>> connect_machine(Reach& reach, std::string id,
                                                       std::unique_ptr<net::ByteReader> reader,
                                                       std::unique_ptr<net::ByteWriter> writer) {
  AccountSubscription since = reach.machines.account_signal();
  auto usable = co_await usable_machine(reach, id);
  if (!usable) co_return usable.error();
  Machine machine = std::move(*usable);
  const bool bound = account_bound(machine);
  auto team = split_machine_id(machine.id);
  if (team) {
    auto app_key = co_await reach.machines.app_device_key();
    if (!app_key) co_return app_key.error();
    std::string name = co_await reach.device_name();
    std::string key = hex::encode(ByteView(app_key->public_key));
    auto way = co_await reach.account.account_devices(machine.id, std::move(key), std::move(name));
    if (!way) co_return fail(way.error().message);
    auto again = reach.machines.find_machine(machine.id);
    if (!again || again->owner != machine.owner) co_return fail(std::string(kTeamAccessLost));
    machine.relays = way->relays;
    machine.dialToken = way->dialToken;
    machine.hostKey = way->hostKey;
    machine.grant = way->grant;
  }
  auto dialed = co_await dial_machine(reach, machine);
  if (!dialed) co_return dialed.error();
  net::Session computer = std::move(dialed->session);
  auto hello = co_await control_hello(computer, reach.clock);
  if (!hello) {
    computer.close_session();
    co_return hello.error();
  }
  if (team && !team_hello_fits(*hello, team->role)) {
    computer.close_session();
    co_return fail(std::string(kTeamAccessLost));
  }
  if (bound && since.moved()) {
    computer.close_session();
    co_return fail(std::string(kSignedOutConnecting));
  }
  std::vector<std::string> relays = merge_relays(std::move(dialed->relay), *hello);
  device::SessionLink link{computer.opener(), computer.status()};
  auto [views_sender, views] = base::make_watch(device::ViewCounts{});
  auto executor = co_await asio::this_coro::executor;
  base::Task direct;
  const json::object* data = hello->if_object();
  const json::value* offered = data ? data->if_contains("direct") : nullptr;
  if (offered && offered->is_bool() && offered->get_bool()) {
    direct = base::spawn(executor, device::path_keeper(net::p2p_settings(relays, false), link, std::move(views),
                                                       reach.clock));
  }
  if (!team) {
    auto refreshed = co_await reach.machines.update_machine_relays(machine.id, relays);
    if (!refreshed) base::log_line(refreshed.error().message);
  }
  auto keys = noise::Keypair::generate();
  if (!keys) {
    computer.close_session();
    co_return fail(keys.error().message());
  }
  std::string host_key = hex::encode(ByteView(keys->public_key));
  ConnectionEntry entry = reach.machines.add_connection(machine.id, link);
  std::optional<AccountSubscription> bound_since;
  if (bound) bound_since = std::move(since);
  Pump pump{std::move(reader),
            std::move(writer),
            std::move(*keys),
            std::move(computer),
            std::move(bound_since),
            std::make_shared<base::WatchSender<device::ViewCounts>>(std::move(views_sender)),
            std::move(direct),
            std::move(entry)};
  base::spawn(executor, pump_pipe(std::move(pump), reach.clock)).detach();
  co_return OpenedMachine{std::move(host_key), std::move(link)};
}

json::value route_notice(const net::WaysStatus& status) {
  return json::object{{"direct", status.on_path}, {"relayLost", status.first_lost}};
}

asio::awaitable<Result<json::value>> remote_open(Reach& reach, Pipes& pipes, std::string window, std::string id,
                                                 ChannelPtr bytes, ChannelPtr route) {
  // Read now: a reload or close while the computer is reached leaves no
  // pipe, and so no session to it, behind.
  const std::uint64_t since = pipes.page_epoch(window);
  co_await renew_if_due(reach, id);
  auto executor = co_await asio::this_coro::executor;
  auto ends = make_pipe(executor);
  if (!ends) co_return ends.error();
  auto opened = co_await connect_machine(reach, id, std::move(ends->app_reader), std::move(ends->app_writer));
  if (!opened) co_return opened.error();
  base::spawn(executor, route_events_task(std::move(route), opened->link.route)).detach();
  RemotePipe remote{id, std::make_shared<LinkedSession>(opened->link)};
  auto pipe = pipes.register_pipe(std::move(window), std::move(remote), std::move(ends->table_reader),
                                  std::move(ends->table_writer), std::move(bytes), since);
  if (!pipe) co_return pipe.error();
  co_return json::value(json::object{{"pipe", *pipe}, {"hostKey", opened->host_key}});
}

}  // namespace corvanel::desktop
