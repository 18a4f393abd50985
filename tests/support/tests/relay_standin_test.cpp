// The relay stand-in against a small blocking WebSocket client of the test's
// own: registrations, dials carried both ways, the relay's refusals and close
// reasons, and its bounds.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <thread>

#include "tests/support/relay_standin.hpp"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using Security = WebSocketStandin::Security;

// What came of one upgrade request. `status` stays 0 when the connection or the TLS handshake
// failed first. The optionals tell a header that was absent (nullopt) from one that was sent empty
// ("").
struct Upgrade {
  bool opened = false;
  unsigned status = 0;
  std::optional<std::string> relay;
  std::optional<std::string> relays;
  std::optional<std::string> protocol;  // the subprotocol the answer selected
};

// The outcome of one read. Close means that a close frame came, with its code; Broken means any
// other error, with the error's message in `data` and code 0.
struct Received {
  enum Kind { Text, Binary, Close, Broken } kind = Broken;
  std::string data;  // for Close, the reason
  unsigned code = 0;
};

// One WebSocket client link, plain or TLS; every read gives up after 20 s.
class Client {
 public:
  // Exactly one of the two streams is filled here and stays so for the client's life; `with`
  // relies on that. The TLS context is made before the stream built on it.
  Client(const RelayStandin& relay, Security security) : port_(relay.port()) {
    if (security == Security::Tls) {
      tls_ = client_tls_trusting(relay.certificate());
      secure_.emplace(io_, *tls_);
    } else {
      plain_.emplace(io_);
    }
  }

  // `protocols`, when not empty, is offered as the Sec-WebSocket-Protocol list.
  Upgrade open(const std::string& target, const std::string& token = "", const std::string& protocols = "") {
    Upgrade result;
    // The work is a generic lambda, since the two streams have different types. A return inside it
    // leaves only the lambda, and open then gives back what `result` holds so far.
    with([&](auto& ws) {
      auto& socket = beast::get_lowest_layer(ws);
      error_code ec;
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
      // Not reported here: the caller sees `opened` false and status 0.
      if (ec) return;
      timeval limit{20, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // Must be decided at compile time, because the lambda is instantiated for the plain stream
      // too, whose next layer is a bare socket without these TLS calls.
      if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, websocket::stream<tcp::socket>>) {
        ws.next_layer().set_verify_mode(asio::ssl::verify_peer);
        ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
        ws.next_layer().handshake(asio::ssl::stream_base::client, ec);
        if (ec) {
          // Reported at once, because the result alone would look just like a failed connect.
          ADD_FAILURE() << "tls: " << ec.message();
          return;
        }
      }
      // Has to be set before the handshake, whose request it changes. An empty token or list adds
      // no header at all, so "" tests a missing credential rather than an empty one. The strings
      // are captured by value because the stream keeps the decorator after open returns.
      ws.set_option(websocket::stream_base::decorator([token, protocols](websocket::request_type& request) {
        if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
        if (!protocols.empty()) request.set(http::field::sec_websocket_protocol, protocols);
      }));
      websocket::response_type response;
      // A refusal sets `ec` but still fills the response, so its status and headers can be read: a
      // 401 gives `opened` false and status 401.
      ws.handshake(response, "127.0.0.1", target, ec);
      result.opened = !ec;
      // Beast calls this from within a read, so controls_ grows only while the client reads. Close
      // frames add nothing.
      ws.control_callback([this](websocket::frame_type kind, beast::string_view data) {
        if (kind == websocket::frame_type::ping) controls_.push_back("ping " + std::string(data));
        if (kind == websocket::frame_type::pong) controls_.push_back("pong " + std::string(data));
      });
      result.status = response.result_int();
      if (auto found = response.find("corvanel-relay"); found != response.end())
        result.relay = std::string(found->value());
      if (auto found = response.find("corvanel-relays"); found != response.end())
        result.relays = std::string(found->value());
      if (auto found = response.find(http::field::sec_websocket_protocol); found != response.end())
        result.protocol = std::string(found->value());
    });
    return result;
  }

  Received read() {
    Received received;
    with([&](auto& ws) {
      beast::flat_buffer buffer;
      error_code ec;
      ws.read(buffer, ec);
      // Beast reports a close frame as this error, and the stream's reason() then holds the peer's
      // code and text.
      if (ec == websocket::error::closed) {
        const auto& why = ws.reason();
        received = {Received::Close, std::string(why.reason.data(), why.reason.size()), why.code};
      } else if (ec) {
        received = {Received::Broken, ec.message(), 0};
      } else {
        received = {ws.got_text() ? Received::Text : Received::Binary,
                    beast::buffers_to_string(buffer.cdata()), 0};
      }
    });
    return received;
  }

  // The text flag stays on the stream from one write to the next, so it is set each time.
  void send(std::string_view data, bool text) {
    with([&](auto& ws) {
      ws.text(text);
      error_code ec;
      ws.write(asio::buffer(data), ec);
      EXPECT_FALSE(ec) << ec.message();
    });
  }

  // Blocks until the peer's own close frame or an error comes, and drops messages that arrive
  // meanwhile. The outcome is not reported.
  void close(websocket::close_code code, std::string_view reason) {
    with([&](auto& ws) {
      error_code ec;
      ws.close(websocket::close_reason(code, reason), ec);
    });
  }

  // Sends a ping; what comes back is seen by the reads that follow.
  void ping(std::string_view payload) {
    // A control frame carries at most 125 bytes, and ping_data throws on a longer payload.
    with([&](auto& ws) {
      error_code ec;
      ws.ping(websocket::ping_data(payload.data(), payload.size()), ec);
      EXPECT_FALSE(ec) << ec.message();
    });
  }

  // The pings and pongs the reads met, as "ping <payload>" or "pong <payload>".
  const std::vector<std::string>& controls() const { return controls_; }

  // The payload of the first pong after a ping with `payload`.
  std::optional<std::string> pong_for(std::string_view payload) {
    std::optional<std::string> pong;
    with([&](auto& ws) {
      // Takes the place of the callback set in open, so controls() gets nothing more from here on.
      // As the socket is closed at the end too, this is the last call to make on a client.
      ws.control_callback([&](websocket::frame_type kind, beast::string_view data) {
        if (kind == websocket::frame_type::pong) pong = std::string(data);
      });
      error_code ec;
      ws.ping(websocket::ping_data(payload.data(), payload.size()), ec);
      if (ec) return;
      beast::flat_buffer buffer;
      // No message is expected. The read is there because Beast handles control frames, and so
      // calls the callback, only while a read is under way.
      ws.async_read(buffer, [](error_code, std::size_t) {});
      // An asynchronous read allows a deadline: each step below waits at most 1 s for a handler,
      // then the pong and the clock are looked at again.
      auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!pong && std::chrono::steady_clock::now() < deadline) io_.run_one_for(1s);
      // Closing the socket ends the read still pending, and the run after it lets the read's
      // handler finish while `buffer`, `pong` and the callback's references are still alive.
      beast::get_lowest_layer(ws).close(ec);
      io_.run();
    });
    return pong;
  }

 private:
  template <class F>
  void with(F work) {
    // Both branches are compiled for every `work`, so it must accept either stream type.
    if (plain_) work(*plain_);
    else work(*secure_);
  }

  std::uint16_t port_;
  // Declared, like the TLS context, before the streams that use it: members are destroyed in
  // reverse order, so both outlive the streams.
  asio::io_context io_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::optional<websocket::stream<tcp::socket>> plain_;
  std::optional<websocket::stream<asio::ssl::stream<tcp::socket>>> secure_;
  std::vector<std::string> controls_;
};

// Text that does not parse gives a JSON null, which is equal to no expected object; a caller's
// at() on it throws.
boost::json::value json_of(const Received& received) {
  EXPECT_EQ(received.kind, Received::Text) << received.data;
  boost::system::error_code ec;
  return boost::json::parse(received.data, ec);
}

// The next unread message on the computer's link must be the announcement, so a relay list sent
// earlier has to be read first.
std::string conn_of(const Received& announced) {
  boost::json::value message = json_of(announced);
  EXPECT_EQ(message.at("t"), "incoming") << announced.data;
  return std::string(message.at("conn").as_string());
}

const char* name_of(Security security) { return security == Security::Tls ? "wss" : "ws"; }

// The two tokens differ, so a test can show that neither is taken in place of the other.
RelayStandinOptions secured(Security security) {
  RelayStandinOptions options;
  options.security = security;
  options.host_token = "host-secret";
  options.dial_token = "dial-secret";
  return options;
}

// A computer registered as h1 and a device whose dial it accepted.
struct Paired {
  // The registration link, on which dials are announced; it carries none of the dial's messages.
  std::unique_ptr<Client> host;
  std::unique_ptr<Client> accepted;
  std::unique_ptr<Client> device;
  std::string conn;
};

// The order matters: a dial finds the computer only once it is registered, and accepting needs the
// connection name that the announcement brings.
Paired pair_through(RelayStandin& relay, Security security) {
  // Held by pointer because a Client cannot be moved: its io_context cannot.
  Paired paired{std::make_unique<Client>(relay, security), std::make_unique<Client>(relay, security),
                std::make_unique<Client>(relay, security), ""};
  EXPECT_TRUE(paired.host->open("/v1/host?host=h1", "host-secret").opened);
  EXPECT_TRUE(paired.device->open("/v1/dial?host=h1", "dial-secret").opened);
  paired.conn = conn_of(paired.host->read());
  EXPECT_TRUE(paired.accepted->open("/v1/accept?conn=" + paired.conn, "host-secret").opened);
  // Both ends get the ready message before anything else. It is read here, so a test's first read
  // meets carried data.
  for (Client* end : {paired.accepted.get(), paired.device.get()}) {
    boost::json::value ready = json_of(end->read());
    EXPECT_EQ(ready, (boost::json::object{{"t", "ready"}, {"conn", paired.conn}}));
  }
  return paired;
}

TEST(RelayStandin, RegistrationIsCountedAndHearsTheRelays) {
  for (Security security : {Security::Plain, Security::Tls}) {
    SCOPED_TRACE(name_of(security));
    RelayStandin relay(secured(security));
    EXPECT_EQ(relay.url(), std::string(name_of(security)) + "://127.0.0.1:" + std::to_string(relay.port()));
    // Set before anyone registers, so each computer hears the list as the first message on its
    // link.
    relay.set_relays({"wss://a.example", "wss://b.example"});
    Client team(relay, security);
    Client personal(relay, security);
    ASSERT_TRUE(team.open("/v1/host?host=h1&key=00ff&team=1", "host-secret").opened);
    EXPECT_EQ(json_of(team.read()),
              (boost::json::object{{"t", "relays"}, {"relays", {"wss://a.example", "wss://b.example"}}}));
    ASSERT_TRUE(personal.open("/v1/host?host=h2", "host-secret").opened);
    EXPECT_EQ(json_of(personal.read()).at("t"), "relays");

    // h1's list was read before h2 connected, so h1 stands first in `registrations`. A key or team
    // mark that was not in the target shows as nullopt or false.
    ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.registrations.size() == 2; }));
    RelayState state = relay.state();
    EXPECT_EQ(state.registrations[0].host, "h1");
    EXPECT_EQ(state.registrations[0].key, "00ff");
    EXPECT_TRUE(state.registrations[0].team);
    EXPECT_EQ(state.registrations[1].host, "h2");
    EXPECT_EQ(state.registrations[1].key, std::nullopt);
    EXPECT_FALSE(state.registrations[1].team);
    EXPECT_TRUE(state.connected("h1") && state.connected("h2"));

    // A later list reaches the computers registered now.
    relay.set_relays({"wss://c.example"});
    EXPECT_EQ(json_of(team.read()), (boost::json::object{{"t", "relays"}, {"relays", {"wss://c.example"}}}));

    team.send(R"({"t":"push","body":"hello"})", true);
    EXPECT_TRUE(relay.wait_until([](const RelayState& s) {
      return s.host_texts == std::vector<std::string>{R"({"t":"push","body":"hello"})"};
    }));
  }
}

TEST(RelayStandin, CarriesADialBothWaysUnchanged) {
  for (Security security : {Security::Plain, Security::Tls}) {
    SCOPED_TRACE(name_of(security));
    RelayStandin relay(secured(security));
    Paired paired = pair_through(relay, security);
    // An accepted dial moves from pending to paired, so it is counted in one place only.
    ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.pairs == 1 && s.pending_dials == 0; }));

    std::string every_byte;
    // All 256 byte values, zero included, which shows that nothing is cut or converted. They go as
    // binary, since a text message must be valid UTF-8.
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    paired.device->send(every_byte, false);
    Received there = paired.accepted->read();
    EXPECT_EQ(there.kind, Received::Binary);
    EXPECT_EQ(there.data, every_byte);

    // 1048576 bytes, the largest message carried; one byte more ends the pair, as a later test
    // shows. The marks at both ends would show a cut or shifted copy.
    std::string largest(std::size_t(1) << 20, 'x');
    largest.front() = '\0';
    largest.back() = '\xff';
    paired.accepted->send(largest, false);
    Received back = paired.device->read();
    EXPECT_EQ(back.kind, Received::Binary);
    // Compared within EXPECT_TRUE so that a failure prints the size, not two mebibytes of data.
    EXPECT_TRUE(back.data == largest) << back.data.size();

    paired.device->send("plain words", true);
    Received words = paired.accepted->read();
    EXPECT_EQ(words.kind, Received::Text);
    EXPECT_EQ(words.data, "plain words");

    paired.device->close(websocket::close_code::normal, "done");
    Received end = paired.accepted->read();
    EXPECT_EQ(end.kind, Received::Close);
    EXPECT_EQ(end.code, 1000u);
    EXPECT_EQ(end.data, "done");
    EXPECT_TRUE(relay.wait_until([](const RelayState& s) { return s.pairs == 0; }));
  }
}

// As a real relay does: a ping is answered on its own hop and never carried,
// while an empty binary message goes across like any other.
TEST(RelayStandin, AnswersPingsItselfAndCarriesEmptyMessages) {
  RelayStandin relay(secured(Security::Plain));
  Paired paired = pair_through(relay, Security::Plain);
  paired.device->ping("are you there");
  paired.device->send("", false);
  paired.device->send("after", false);
  Received empty = paired.accepted->read();
  EXPECT_EQ(empty.kind, Received::Binary);
  EXPECT_EQ(empty.data, "");
  EXPECT_EQ(paired.accepted->read().data, "after");
  // The ping was sent ahead of both messages, so had it been carried, the two reads above would
  // have met it.
  EXPECT_EQ(paired.accepted->controls(), std::vector<std::string>{});
  // The pong went out before the relay read on, so it is there before the answer.
  paired.accepted->send("back", false);
  EXPECT_EQ(paired.device->read().data, "back");
  // The device sent its ping long before, but sees the pong only now, as its one read so far was
  // the one above.
  EXPECT_EQ(paired.device->controls(), std::vector<std::string>{"pong are you there"});
}

TEST(RelayStandin, SecondRegistrationReplacesTheFirst) {
  RelayStandin relay(secured(Security::Plain));
  Client older(relay, Security::Plain);
  Client newer(relay, Security::Plain);
  ASSERT_TRUE(older.open("/v1/host?host=h1", "host-secret").opened);
  // The first registration has to be in place before the second is opened, or it would not be
  // settled which replaces which.
  ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.connected("h1"); }));
  ASSERT_TRUE(newer.open("/v1/host?host=h1", "host-secret").opened);

  Received closed = older.read();
  EXPECT_EQ(closed.kind, Received::Close);
  EXPECT_EQ(closed.code, 1008u);
  EXPECT_EQ(closed.data, "replaced");
  RelayState state = relay.state();
  // Registrations are counted over time, so there are two, while the list of connected hosts names
  // h1 once.
  EXPECT_EQ(state.registrations_of("h1"), 2u);
  EXPECT_EQ(state.hosts, std::vector<std::string>{"h1"});

  // Dials now go to the newer connection.
  Client device(relay, Security::Plain);
  ASSERT_TRUE(device.open("/v1/dial?host=h1", "dial-secret").opened);
  EXPECT_EQ(conn_of(newer.read()), "c1");
}

TEST(RelayStandin, RefusesAsTheTestSets) {
  struct Case {
    RelayRefusal refusal;
  };
  // Status, then the values for the corvanel-relay and corvanel-relays headers. {} leaves a header
  // out and "" sends it empty. The odd list "a , ,b" has to arrive exactly as written.
  const Case cases[] = {
      {{401, {}, {}}},
      {{404, {}, {}}},
      {{404, "wss://other.example/", {}}},
      {{404, "", "a , ,b"}},
      {{429, {}, {}}},
      {{502, {}, {}}},
      {{503, {}, {}}},
      {{504, {}, {}}},
  };
  RelayStandin relay(secured(Security::Plain));
  std::size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal.status);
    relay.refuse_registrations(c.refusal);
    relay.refuse_dials(c.refusal);
    for (const char* target : {"/v1/host?host=h1", "/v1/dial?host=h1"}) {
      SCOPED_TRACE(target);
      Client client(relay, Security::Plain);
      // Index 4 is the first letter after "/v1/", 'h' for host and 'd' for dial. The right token
      // is sent, so the refusal comes from the setting and not from the credential.
      Upgrade upgrade = client.open(target, target[4] == 'h' ? "host-secret" : "dial-secret");
      EXPECT_FALSE(upgrade.opened);
      EXPECT_EQ(upgrade.status, c.refusal.status);
      EXPECT_EQ(upgrade.relay, c.refusal.relay);
      EXPECT_EQ(upgrade.relays, c.refusal.relays);
      ++refused;
    }
  }
  EXPECT_EQ(relay.state().refusals, refused);
  EXPECT_TRUE(relay.state().registrations.empty());

  // nullopt lifts the refusal, and the same request is let in again.
  relay.refuse_registrations(std::nullopt);
  relay.refuse_dials(std::nullopt);
  Client host(relay, Security::Plain);
  EXPECT_TRUE(host.open("/v1/host?host=h1", "host-secret").opened);
  EXPECT_TRUE(relay.wait_until([](const RelayState& s) { return s.registrations_of("h1") == 1; }));
}

TEST(RelayStandin, WrongCredentialsGet401) {
  struct Case {
    const char* target;
    const char* token;
  };
  // Each token is tried where the other belongs. No dial c1 exists, yet the accept gets 401 and
  // not 404, so the credential is checked before the connection is looked up.
  const Case cases[] = {
      {"/v1/host?host=h1", "wrong"},
      {"/v1/host?host=h1", ""},
      {"/v1/dial?host=h1", "host-secret"},
      {"/v1/dial?host=h1", ""},
      {"/v1/accept?conn=c1", "dial-secret"},
  };
  RelayStandin relay(secured(Security::Plain));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with " + c.token);
    Client client(relay, Security::Plain);
    Upgrade upgrade = client.open(c.target, c.token);
    EXPECT_FALSE(upgrade.opened);
    EXPECT_EQ(upgrade.status, 401u);
  }
  EXPECT_TRUE(relay.state().registrations.empty());
}

TEST(RelayStandin, DialTokenInTheSubprotocolIsSelectedAndPaired) {
  struct Case {
    const char* dial_token;  // the stand-in's
    const char* bearer;
    const char* offered;
    std::optional<std::string> selected;
  };
  // The second list has another protocol, a wrong token and uneven spaces before the right one,
  // which alone is selected. With an empty dial token, as in the last case, any offered token is
  // let in and selected.
  const Case cases[] = {
      {"dial-secret", "", "corvanel.token.dial-secret", "corvanel.token.dial-secret"},
      {"dial-secret", "", "chat, corvanel.token.wrong ,corvanel.token.dial-secret", "corvanel.token.dial-secret"},
      {"dial-secret", "dial-secret", "", std::nullopt},
      // The bearer lets it in; the offered token is not the relay's to select.
      {"dial-secret", "dial-secret", "corvanel.token.wrong", std::nullopt},
      {"", "", "corvanel.token.anything", "corvanel.token.anything"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dial_token) + " / " + c.bearer + " / " + c.offered);
    RelayStandinOptions options = secured(Security::Plain);
    options.dial_token = c.dial_token;
    RelayStandin relay(options);
    Client host(relay, Security::Plain);
    ASSERT_TRUE(host.open("/v1/host?host=h1", "host-secret").opened);
    ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.connected("h1"); }));

    Client device(relay, Security::Plain);
    Upgrade upgrade = device.open("/v1/dial?host=h1", c.bearer, c.offered);
    ASSERT_TRUE(upgrade.opened);
    // nullopt means the answer had no such header, which differs from an empty selection.
    EXPECT_EQ(upgrade.protocol, c.selected);
    std::string conn = conn_of(host.read());
    Client accepted(relay, Security::Plain);
    ASSERT_TRUE(accepted.open("/v1/accept?conn=" + conn, "host-secret").opened);
    EXPECT_EQ(json_of(device.read()), (boost::json::object{{"t", "ready"}, {"conn", conn}}));
    EXPECT_EQ(json_of(accepted.read()).at("t"), "ready");
    device.send("hello", false);
    EXPECT_EQ(accepted.read().data, "hello");
  }
}

TEST(RelayStandin, WrongDialTokenInTheSubprotocolGets401) {
  // Near misses: a wrong token, an empty one, the host's, the right one with a character added,
  // the right one without the prefix, and a prefix lacking its last dot.
  const char* offers[] = {
      "corvanel.token.wrong",
      "corvanel.token.",
      "corvanel.token.host-secret",
      "corvanel.token.dial-secret-",
      "dial-secret",
      "corvanel.tokendial-secret",
  };
  RelayStandin relay(secured(Security::Plain));
  Client host(relay, Security::Plain);
  ASSERT_TRUE(host.open("/v1/host?host=h1", "host-secret").opened);
  for (const char* offered : offers) {
    SCOPED_TRACE(offered);
    Client device(relay, Security::Plain);
    Upgrade upgrade = device.open("/v1/dial?host=h1", "", offered);
    EXPECT_FALSE(upgrade.opened);
    EXPECT_EQ(upgrade.status, 401u);
  }
  // The computer's links take only their bearer.
  Client other(relay, Security::Plain);
  Upgrade upgrade = other.open("/v1/host?host=h2", "", "corvanel.token.host-secret");
  EXPECT_FALSE(upgrade.opened);
  EXPECT_EQ(upgrade.status, 401u);
  RelayState state = relay.state();
  // h1 was registered throughout, so the refused dials could have been announced; none was. The
  // refusals are the 6 offers and the one registration.
  EXPECT_TRUE(state.announced.empty());
  EXPECT_EQ(state.refusals, std::size(offers) + 1);
}

TEST(RelayStandin, DialEndsWhenTheComputerIsAbsentOrSilent) {
  RelayStandin relay(secured(Security::Plain));
  Client lonely(relay, Security::Plain);
  // The upgrade succeeds even with no computer there; the dial is then ended by a close frame,
  // which carries the reason.
  ASSERT_TRUE(lonely.open("/v1/dial?host=h1", "dial-secret").opened);
  Received unreachable = lonely.read();
  EXPECT_EQ(unreachable.kind, Received::Close);
  EXPECT_EQ(unreachable.code, 1008u);
  EXPECT_EQ(unreachable.data, "host unreachable");

  // Set before the dial it has to bound. The computer hears the announcement below but never
  // accepts, so the limit runs out.
  relay.set_answer_limit(300ms);
  Client host(relay, Security::Plain);
  ASSERT_TRUE(host.open("/v1/host?host=h1", "host-secret").opened);
  Client device(relay, Security::Plain);
  ASSERT_TRUE(device.open("/v1/dial?host=h1", "dial-secret").opened);
  std::string conn = conn_of(host.read());
  Received unanswered = device.read();
  EXPECT_EQ(unanswered.kind, Received::Close);
  EXPECT_EQ(unanswered.code, 1008u);
  EXPECT_EQ(unanswered.data, "host did not answer");
  EXPECT_TRUE(relay.wait_until([](const RelayState& s) { return s.pending_dials == 0; }));

  // Too late, and never announced: nothing to accept.
  for (const std::string& late : {conn, std::string("c99")}) {
    Client accepted(relay, Security::Plain);
    Upgrade upgrade = accepted.open("/v1/accept?conn=" + late, "host-secret");
    EXPECT_FALSE(upgrade.opened);
    // The token is right, so 404 speaks of the connection alone: an expired dial gets the same
    // answer as one that never existed.
    EXPECT_EQ(upgrade.status, 404u);
  }
}

TEST(RelayStandin, BoundsPendingDials) {
  RelayStandinOptions options = secured(Security::Plain);
  options.pending_limit = 1;
  RelayStandin relay(options);
  Client host(relay, Security::Plain);
  ASSERT_TRUE(host.open("/v1/host?host=h1", "host-secret").opened);
  Client first(relay, Security::Plain);
  ASSERT_TRUE(first.open("/v1/dial?host=h1", "dial-secret").opened);
  // The first dial must be counted as pending before the second comes, or the limit of 1 would not
  // yet be reached.
  ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.pending_dials == 1; }));
  Client second(relay, Security::Plain);
  Upgrade upgrade = second.open("/v1/dial?host=h1", "dial-secret");
  EXPECT_FALSE(upgrade.opened);
  EXPECT_EQ(upgrade.status, 503u);
  EXPECT_EQ(relay.state().announced.size(), 1u);
}

TEST(RelayStandin, MessageOverOneMebibyteEndsThePair) {
  RelayStandin relay(secured(Security::Plain));
  Paired paired = pair_through(relay, Security::Plain);
  // 1048577 bytes, one over the limit. The sender is told with 1009, the code for a message too
  // big.
  paired.device->send(std::string((std::size_t(1) << 20) + 1, 'x'), false);
  Received refused = paired.device->read();
  EXPECT_EQ(refused.kind, Received::Close);
  EXPECT_EQ(refused.code, 1009u);
  Received other_end = paired.accepted->read();
  // How this end is closed is left open; it must only not receive the message.
  EXPECT_NE(other_end.kind, Received::Binary);
  EXPECT_TRUE(relay.wait_until([](const RelayState& s) { return s.pairs == 0; }));
}

TEST(RelayStandin, DroppedHostHearsNoClose) {
  RelayStandin relay(secured(Security::Plain));
  Client host(relay, Security::Plain);
  ASSERT_TRUE(host.open("/v1/host?host=h1", "host-secret").opened);
  ASSERT_TRUE(relay.wait_until([](const RelayState& s) { return s.connected("h1"); }));
  relay.drop_host("h1");
  // The connection ends without a close frame, so the read gives Broken and not Close.
  EXPECT_EQ(host.read().kind, Received::Broken);
  EXPECT_TRUE(relay.wait_until([](const RelayState& s) { return !s.connected("h1"); }));

  Client again(relay, Security::Plain);
  ASSERT_TRUE(again.open("/v1/host?host=h1", "host-secret").opened);
  EXPECT_TRUE(relay.wait_until([](const RelayState& s) { return s.connected("h1"); }));
  // The drop does not erase the first registration from the record, so the return makes two.
  EXPECT_EQ(relay.state().registrations_of("h1"), 2u);
}

TEST(RelayStandin, ClosePairGivesBothEndsTheCode) {
  RelayStandin relay(secured(Security::Plain));
  Paired paired = pair_through(relay, Security::Plain);
  relay.close_pair(paired.conn, 1008, "not allowed");
  for (Client* end : {paired.accepted.get(), paired.device.get()}) {
    Received closed = end->read();
    EXPECT_EQ(closed.kind, Received::Close);
    EXPECT_EQ(closed.code, 1008u);
    EXPECT_EQ(closed.data, "not allowed");
  }
  EXPECT_TRUE(relay.wait_until([](const RelayState& s) { return s.pairs == 0; }));
}

TEST(RelayStandin, PingLinkAnswersWithThePayload) {
  for (Security security : {Security::Plain, Security::Tls}) {
    SCOPED_TRACE(name_of(security));
    RelayStandin relay(secured(security));
    Client client(relay, security);
    // Opened without a token: this target asks for no credential.
    ASSERT_TRUE(client.open("/v1/ping").opened);
    EXPECT_EQ(client.pong_for(std::string(1, '\3')), std::string(1, '\3'));
  }
}

TEST(RelayStandin, UntilWakesACoroutineOrGivesUp) {
  RelayStandin relay(secured(Security::Plain));
  asio::io_context io;
  // Empty until the coroutine gets that far, so a wait that never finished differs from one that
  // gave false.
  std::optional<bool> registered;
  std::optional<bool> never;
  // The lambda captures nothing and takes its references as parameters: the lambda object is gone
  // after this statement, while parameters live in the coroutine's frame. The locals they refer to
  // outlast io.run().
  asio::co_spawn(
      io,
      [](RelayStandin& relay, std::optional<bool>& registered,
         std::optional<bool>& never) -> asio::awaitable<void> {
        registered = co_await relay.until([](const RelayState& s) { return s.connected("h1"); });
        // No h2 ever registers, so this wait has to end by its own limit of 100 ms and give false.
        never = co_await relay.until([](const RelayState& s) { return s.connected("h2"); }, 100ms);
      }(relay, registered, never),
      asio::detached);
  Client host(relay, Security::Plain);
  // On a thread of its own, because open blocks and this thread has to run the coroutine
  // meanwhile.
  std::thread registering([&] { EXPECT_TRUE(host.open("/v1/host?host=h1", "host-secret").opened); });
  // Returns once the coroutine has finished, so both results are set before they are compared.
  io.run();
  registering.join();
  EXPECT_EQ(registered, true);
  EXPECT_EQ(never, false);
}

}  // namespace
}  // namespace corvanel::testing
