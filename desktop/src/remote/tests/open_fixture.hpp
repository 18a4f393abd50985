#pragma once
// What the tests of opening and adding computers share: a far computer,
// the real corvaneld on a home of its own behind the relay stand-in, and a
// team computer behind a relay of its own; the page's side of a window's
// pipe (its bytes channel read as a byte stream, its writes through the
// pipe table); and the kept computers with a Reach on them, all on the
// rig's runtime.

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/channel.hpp"
#include "core/hex.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/devices.hpp"
#include "desktop/src/remote/open.hpp"
#include "desktop/src/remote/tests/remote_rig.hpp"
#include "device/direct_connect.hpp"
#include "net/frame.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::desktop::testing {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

inline constexpr const char* kHostToken = "host-secret";
inline constexpr const char* kDialToken = "dial-secret";
inline constexpr const char* kDaemonRunning = "corvaneld running; public key ";

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// corvaneld on a home of its own, registered at the relay.
struct FarComputer {
  daemon::testing::DaemonHome home;
  std::unique_ptr<daemon::testing::Process> daemon;
  std::string host_id;
  std::string key;  // its public key, hex

  daemon::HomePaths paths() const { return daemon::HomePaths{home.home(), home.tmux_socket()}; }
  void init(const std::string& relay, std::string id, std::vector<std::string> more = {}) {
    host_id = std::move(id);
    std::vector<std::string> args{"init",         "--relay",  relay + "/", "--token", kHostToken,
                                  "--dial-token", kDialToken, "--host-id", host_id};
    args.insert(args.end(), more.begin(), more.end());
    auto done = home.run("init", args);
    ASSERT_EQ(done.status, 0) << done.err;
  }
  void start() {
    daemon = home.start("daemon", {"run"});
    ASSERT_TRUE(daemon::testing::file_contains(home.output("daemon.err"), kDaemonRunning, 60s));
    std::string err = daemon::testing::read_file(home.output("daemon.err"));
    key = err.substr(err.find(kDaemonRunning) + std::string_view(kDaemonRunning).size(), 64);
  }
  void stop() {
    if (!daemon) return;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(60s), 0);
    daemon.reset();
  }
};

// A page's channel: bytes as they came, JSON values as they came.
class PageChannel final : public Channel {
 public:
  PageChannel() {
    auto [sender, receiver] = base::make_channel<std::string>();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }
  void send_bytes(std::string bytes) override {
    {
      std::lock_guard lock(mutex_);
      lengths_.push_back(bytes.size());
    }
    (void)sender_->send(std::move(bytes));
  }
  void send_json(json::value value) override {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
  }
  std::vector<std::size_t> lengths() const {
    std::lock_guard lock(mutex_);
    return lengths_;
  }
  std::vector<json::value> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  base::Receiver<std::string>& messages() { return *receiver_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::size_t> lengths_;
  std::vector<json::value> values_;
  std::optional<base::Sender<std::string>> sender_;
  std::optional<base::Receiver<std::string>> receiver_;
};

// The page's reading end: one message after the other, an empty one the end.
class ChannelReader final : public net::ByteReader {
 public:
  explicit ChannelReader(PageChannel& channel) : channel_(channel) {}
  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    while (left_.empty()) {
      auto next = co_await channel_.messages().recv();
      if (!next || next->empty()) co_return std::size_t{0};
      left_.assign(next->begin(), next->end());
    }
    std::size_t n = std::min(into.size(), left_.size());
    std::copy_n(left_.begin(), n, into.begin());
    left_.erase(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(n));
    co_return n;
  }

 private:
  PageChannel& channel_;
  std::deque<std::uint8_t> left_;
};

// The page's writing end: local_send into its pipe.
class PipeWriter final : public net::ByteWriter {
 public:
  PipeWriter(Pipes& pipes, std::string window, std::uint32_t pipe) : pipes_(pipes), window_(std::move(window)), pipe_(pipe) {}
  asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) override {
    auto sent = co_await pipes_.send(window_, pipe_, std::string(bytes.begin(), bytes.end()));
    if (!sent) co_return sent.error();
    co_return bytes.size();
  }

 private:
  Pipes& pipes_;
  std::string window_;
  std::uint32_t pipe_;
};

// The page's session on a pipe, its handshake made under `host_key`.
inline asio::awaitable<Result<net::Session, net::RelayError>> page_session(Pipes& pipes, std::string window,
                                                                         std::uint32_t pipe, std::string host_key,
                                                                         PageChannel& bytes, base::Clock& clock) {
  auto carrier = net::framed_carrier(std::make_unique<ChannelReader>(bytes),
                                     std::make_unique<PipeWriter>(pipes, std::move(window), pipe));
  auto keys = noise::Keypair::generate().value();
  Key computer = hex::decode_key(host_key).value_or(Key{});
  co_return co_await device::direct_connect(std::move(carrier), std::move(keys), computer, clock);
}

// One request on a control stream of its own; its reply, or null.
inline asio::awaitable<json::value> page_request(const net::Session& session, std::string request) {
  auto opened = co_await session.request_stream(text_bytes(R"({"kind":"control"})"));
  if (!opened) co_return nullptr;
  net::SessionStream stream = std::move(*opened);
  if (!(co_await stream.stream_send(text_bytes(request))).ok()) co_return nullptr;
  for (;;) {
    auto event = co_await stream.stream_recv();
    auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
    if (data == nullptr) co_return nullptr;
    stream.ack(data->bytes.size());
    json::value reply = json::parse(std::string(data->bytes.begin(), data->bytes.end()));
    if (reply.as_object().contains("re")) co_return reply;
  }
}

inline constexpr const char* kTeamHost = "0123456789abcdef";
inline const std::string kTeamToken = "team." + std::string(64, 'a');

// A team computer's daemon behind a relay of its own, which passes the team
// link's checks to the account stand-in for signed leases.
struct TeamComputer {
  corvanel::testing::RelayStandin relay{corvanel::testing::RelayStandinOptions{.host_token = kTeamToken}};
  FarComputer far;

  void start(const corvanel::testing::AccountStandin& account) {
    far.host_id = kTeamHost;
    records::Config config{.relay = relay.url(),
                           .host_id = kTeamHost,
                           .host_token = kTeamToken,
                           .account_key = account.team_key_hex(),
                           .team_id = std::string("team-1")};
    ASSERT_TRUE(daemon::save_config(far.paths(), config));
    relay.answer_host_texts([&account](const std::string& text) { return account.team_access(kTeamHost, text); });
    far.start();
    ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected(kTeamHost); }));
  }
};

// The kept computers and what reaching them takes, on the rig's runtime.
struct OpenRig {
  base::SystemClock clock;  // first: the runtime's sessions time their waits on it
  RemoteRig rig{std::nullopt};
  std::string device_name = "test desk";
  Reach reach{*rig.machines, rig.account.account, clock, net::RelayDialer{&clock, nullptr, net::resolve_with_system},
              [this]() -> asio::awaitable<std::string> { co_return device_name; }};
  Pipes pipes{rig.account.runtime.executor()};

  template <class T>
  T run(asio::awaitable<T> work) {
    return rig.run(std::move(work));
  }
  std::size_t open_count() const { return rig.machines->connections().borrow().table.size(); }
};

}  // namespace corvanel::desktop::testing
