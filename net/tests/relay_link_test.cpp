// Opening relay links against real loopback servers: the relay stand-in,
// servers that answer the upgrade with canned HTTP, listeners that never
// answer, and addresses no network reaches; and the first reads on a fresh
// link.
#include "net/relay_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <array>

#include "core/ascii.hpp"
#include "net/tests/relay_link_support.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/relay_standin.hpp"
#include "tests/support/websocket_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using corvanel::testing::WebSocketStandin;
using testing::run_async;
using testing::finish;
using testing::run_until;
using testing::start;
using testing::TestResolver;
using testing::WatchedClock;
using namespace std::chrono_literals;
using E = RelayError;
using Opened = Result<WebSocket, RelayError>;

// Folds both outcomes into one string, so a test can compare a single text, and a call that opened
// by mistake shows up as "an open link" in the failure output.
std::string shown(const Opened& opened) { return opened ? "an open link" : relay_error_text(opened.error()); }

// Port 0 asks the system for a free port. The listeners below bind that way and read the real port
// back from local_endpoint().
tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// A loopback listener that answers each upgrade request with fixed bytes and
// keeps the requests it read.
class CannedServer {
 public:
  // The acceptor is bound and listening once this returns. A client may therefore connect before
  // answer_once runs; its connection waits in the queue.
  explicit CannedServer(asio::io_context& io) : listener_(io, loopback(0)) {}

  std::uint16_t port() const { return listener_.local_endpoint().port(); }
  // The target is appended as it stands, so it has to start with its own slash.
  std::string url(std::string_view target) const { return "ws://127.0.0.1:" + std::to_string(port()) + std::string(target); }

  // Answers the next connection; the request is kept before the answer goes out.
  asio::awaitable<void> answer_once(std::string answer) {
    // as_tuple hands the error back as a value instead of throwing. A failed accept or read just
    // ends the coroutine, and the test notices it by the missing entry in requests.
    auto [ec, socket] = co_await listener_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    std::string request;
    // The read may take in more than the delimiter, while n counts only up to and including it.
    // The substr below cuts at n, so a kept request ends with its blank line.
    auto [read_ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                                        asio::as_tuple(asio::use_awaitable));
    if (read_ec) co_return;
    requests.push_back(request.substr(0, n));
    // answer is the coroutine's own copy, which keeps the buffer valid until the write ends. The
    // socket is a local too: returning closes it, so each call serves exactly one connection.
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    (void)write_ec;
    (void)written;
  }

  // True when no connection has come (none is waiting to be accepted).
  bool untouched() {
    // A listening socket polls readable while a connection is queued, and the timeout of 0 makes
    // this a look without waiting. Connections that answer_once has already accepted no longer
    // count.
    pollfd waiting{listener_.native_handle(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 0;
  }

  // Raw request texts in the order they were read. Tests that want the count for one case clear it
  // first.
  std::vector<std::string> requests;

 private:
  tcp::acceptor listener_;
};

// The header lines of a request, names in lower case, without the request line.
std::vector<std::pair<std::string, std::string>> header_lines(const std::string& request) {
  std::vector<std::pair<std::string, std::string>> lines;
  // Skips the request line. The text must contain a line end, which holds for what answer_once
  // keeps, since it reads up to a blank line.
  std::size_t at = request.find("\r\n") + 2;
  for (;;) {
    // An empty line, where the next line end sits right at the start position, is the end of the
    // headers.
    std::size_t end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    std::string line = request.substr(at, end - at);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Header names compare without regard to case, so lowering them here lets the tests look for a
    // single spelling.
    for (char& c : name) c = ascii::to_lower(c);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    lines.emplace_back(name, value);
    at = end + 2;
  }
  return lines;
}

// The name must be given in lower case, as header_lines stores it. With repeated headers the first
// one counts, and a header that is present but empty gives an empty string, not nullopt.
std::optional<std::string> header_of(const std::string& request, std::string_view name) {
  for (auto& [field, value] : header_lines(request)) {
    if (field == name) return value;
  }
  return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so the clock, the scripted answer and the list of
// look-ups start afresh. Cases looped over inside one test do share them.
class RelayConnect : public ::testing::Test {
 protected:
  // Look-ups go to the scripted resolver and there is no TLS context. Tests that dial wss build
  // their own dialer with one.
  RelayDialer dialer() { return RelayDialer{&clock, nullptr, resolver.resolve()}; }
  // For URLs whose host is a literal loopback address, where the connection has to reach a real
  // listener.
  RelayDialer system_dialer() { return RelayDialer{&clock, nullptr, resolve_with_system}; }

  // resolve() shares this object's state with the function it returns, so an answer set after a
  // dialer was made still reaches that dialer.
  TestResolver resolver;
  WatchedClock clock;
  // Declared last and so destroyed first: operations still pending in it are dropped while the
  // clock and resolver they refer to still exist.
  asio::io_context io;
};

// The request is the WebSocket library's standard one: its target as the
// URL gives it, the Host of the URL's authority, and nothing more than the
// upgrade needs, plus the bearer when there is a token.
TEST_F(RelayConnect, SendsTheBearerOnlyWithAToken) {
  CannedServer server(io);
  // A 404 without relay headers ends the call as an offline computer. That is enough here, because
  // the test is about the request and no link needs to open.
  const std::string declined = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // The last token holds a tab, a space and a tilde, which a header value may carry; they must
  // arrive unchanged.
  const struct {
    std::string token;
    std::optional<std::string> bearer;
  } cases[] = {
      {"", std::nullopt},
      {"tok-1", "Bearer tok-1"},
      {"a\tb c~", "Bearer a\tb c~"},
  };
  for (const auto& c : cases) {
    // Without this the size check below would count the requests of earlier cases too.
    server.requests.clear();
    auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
      // Both sides run on the one io_context. The server's part is only queued here and makes
      // progress while the client waits for its answer.
      asio::co_spawn(io, server.answer_once(declined), asio::detached);
      co_return co_await relay_connect(system_dialer(), server.url("/v1/accept?conn=c1"), c.token);
    });
    EXPECT_EQ(shown(opened), "the computer is offline") << c.token;
    ASSERT_EQ(server.requests.size(), 1u);
    const std::string& request = server.requests[0];
    EXPECT_TRUE(request.starts_with("GET /v1/accept?conn=c1 HTTP/1.1\r\n")) << request;
    EXPECT_EQ(header_of(request, "authorization"), c.bearer) << request;
    EXPECT_EQ(header_of(request, "host"), host);
    // Sorted lists are compared, so the order of the headers is free, but an extra, missing or
    // repeated one fails the test.
    std::vector<std::string> names;
    for (auto& [name, value] : header_lines(request)) names.push_back(name);
    std::vector<std::string> expected{"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version"};
    if (c.bearer) expected.push_back("authorization");
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << request;
  }
}

// A token that cannot go in a header value ends the call before anything is
// looked up or sent.
TEST_F(RelayConnect, AnUnsendableTokenSendsNothing) {
  CannedServer server(io);
  // The resolver would lead to a live listener. If a bad token got past the check, the attempt
  // would show both in the list of look-ups and in the listener's queue.
  resolver.answer(TestResolver::Addresses{loopback(server.port())});
  // A line feed, a carriage return, the DEL character and bytes above 0x7F, each at fault on its
  // own.
  for (std::string token : {std::string("line\nfeed"), std::string("carriage\rreturn"), std::string("del\x7F"),
                            std::string("high\xC3\xA9")}) {
    auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
      co_return co_await relay_connect(dialer(), server.url("/v1/host?host=h"), token);
    });
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), (E{E::Net{"failed to parse header value"}})) << token;
  }
  // Checked once after the loop, so it covers all four tokens together.
  EXPECT_TRUE(resolver.asked().empty());
  EXPECT_TRUE(server.untouched());
}

// A token goes over plain ws only to this computer; to any other host the
// call fails before a look-up, naming the address.
TEST_F(RelayConnect, ATokenGoesInTheClearOnlyToLoopback) {
  const struct {
    const char* url;
    bool sent;
  } cases[] = {
      {"ws://127.0.0.1:9/v1/host?host=h", true},
      {"ws://127.40.3.2:9/v1/host?host=h", true},
      {"ws://localhost:9/v1/host?host=h", true},
      {"ws://LocalHost:9/v1/host?host=h", true},
      {"ws://[::1]:9/v1/host?host=h", true},
      {"ws://relay.example/v1/host?host=h", false},
      {"ws://10.0.0.1:9/v1/host?host=h", false},
      {"ws://[2001:db8::1]:9/v1/host?host=h", false},
      {"ws://localhost.example:9/v1/host?host=h", false},
      {"wss://relay.example/v1/host?host=h", true},
  };
  // The wss row gets a context to dial with, but no handshake takes place, since the look-up gives
  // no address to connect to.
  asio::ssl::context tls(asio::ssl::context::tls_client);
  for (const auto& c : cases) {
    TestResolver asked;  // gives no address: the call ends there
    RelayDialer only_lookup{&clock, &tls, asked.resolve()};
    auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
      co_return co_await relay_connect(only_lookup, c.url, "secret");
    });
    ASSERT_FALSE(opened.ok());
    // That the token was allowed is seen indirectly: the call got past the token check, asked the
    // resolver once, and failed only for want of an address.
    if (c.sent) {
      EXPECT_EQ(shown(opened), "cannot connect to the relay (no address)") << c.url;
      EXPECT_EQ(asked.asked().size(), 1u) << c.url;
    } else {
      // The whole URL is repeated in the message, and the resolver must not have been asked.
      EXPECT_EQ(opened.error(), (E{E::Net{std::string("a relay token goes only over wss:// (") + c.url + ")"}}));
      EXPECT_TRUE(asked.asked().empty()) << c.url;
    }
  }
}

// What the resolver is asked: the host without brackets, the URL's port or
// the scheme's; and how the host is reported when the look-up fails.
TEST_F(RelayConnect, LooksUpTheHostAndPortOfTheUrl) {
  // One failing answer serves every row. Each error must put the host that was looked up in front
  // of this text.
  resolver.answer(fail("Host not found (authoritative)"));
  asio::ssl::context tls(asio::ssl::context::tls_client);
  RelayDialer with_tls{&clock, &tls, resolver.resolve()};
  // The rows cover the default ports of both schemes, a port of the URL's own, brackets around an
  // IPv6 host, and a user part in front of a host that is ended by a query instead of a path.
  const struct {
    const char* url;
    const char* host;
    const char* port;
  } cases[] = {
      {"wss://relay.example/v1/ping", "relay.example", "443"},
      {"ws://relay.example/v1/ping", "relay.example", "80"},
      {"wss://relay.example:8443/v1/ping", "relay.example", "8443"},
      {"ws://[2001:db8::7]:81/v1/ping", "2001:db8::7", "81"},
      {"wss://user:pw@relay.example?x=1", "relay.example", "443"},
  };
  for (const auto& c : cases) {
    auto opened = run_async(io, [&]() -> asio::awaitable<Opened> { co_return co_await relay_connect(with_tls, c.url, ""); });
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(),
              (E{E::Unreachable{RelayStep::Lookup, std::string(c.host) + ": Host not found (authoritative)"}}))
        << c.url;
    // The resolver is shared by all rows and its list keeps growing, so the last entry is the one
    // that belongs to this row.
    EXPECT_EQ(resolver.asked().back(), (std::pair<std::string, std::string>(c.host, c.port))) << c.url;
  }
}

TEST(WsAddress, PartsOfAnAddress) {
  const struct {
    const char* url;
    WsAddress address;
  } cases[] = {
      {"wss://relay.example/v1/ping", {"wss", "relay.example", "443", "relay.example", "/v1/ping"}},
      {"ws://relay.example", {"ws", "relay.example", "80", "relay.example", "/"}},
      {"ws://relay.example?x=1", {"ws", "relay.example", "80", "relay.example", "/?x=1"}},
      {"wss://[::1]:8443/v1/host?host=a%20b", {"wss", "::1", "8443", "[::1]:8443", "/v1/host?host=a%20b"}},
      {"wss://me:pw@relay.example:444/p#part", {"wss", "relay.example", "444", "relay.example:444", "/p"}},
      {"http://relay.example/v1", {"http", "relay.example", "80", "relay.example", "/v1"}},
  };
  // The http row parses like the others. The scheme is turned down only when a link is to be
  // opened, as AddressesThatCannotBeOpened shows.
  for (const auto& c : cases) {
    auto address = ws_address(c.url);
    ASSERT_TRUE(address.ok()) << c.url;
    EXPECT_EQ(address->scheme, c.address.scheme) << c.url;
    EXPECT_EQ(address->host, c.address.host) << c.url;
    EXPECT_EQ(address->port, c.address.port) << c.url;
    EXPECT_EQ(address->host_field, c.address.host_field) << c.url;
    EXPECT_EQ(address->target, c.address.target) << c.url;
  }
}

TEST_F(RelayConnect, AddressesThatCannotBeOpened) {
  // The first two rows parse but name no host, the next two do not parse as a URL, and the last
  // has a scheme that is not a WebSocket one.
  const struct {
    const char* url;
    std::optional<RelayError> error;  // none: any Net text of the URL library
  } cases[] = {
      {"ws:///v1/ping", E{E::Net{"the relay address has no host"}}},
      {"ws:relay", E{E::Net{"the relay address has no host"}}},
      {"relay.example/v1", std::nullopt},
      {"ws://relay example/v1", std::nullopt},
      {"http://relay.example/v1", E{E::Unreachable{RelayStep::Handshake, "URL scheme not supported"}}},
  };
  for (const auto& c : cases) {
    auto opened = run_async(io, [&]() -> asio::awaitable<Opened> { co_return co_await relay_connect(dialer(), c.url, ""); });
    ASSERT_FALSE(opened.ok()) << c.url;
    if (c.error) {
      EXPECT_EQ(opened.error(), *c.error) << c.url;
    } else {
      // The wording comes from the URL library, so only the kind of the error and the presence of
      // some text are held fixed.
      const auto* net = std::get_if<E::Net>(&opened.error().kind);
      EXPECT_TRUE(net != nullptr && !net->text.empty()) << c.url << ": " << shown(opened);
    }
  }
  // No row got as far as a look-up, not even the http one, although its error is reported under
  // the handshake step.
  EXPECT_TRUE(resolver.asked().empty());
}

// Every answer but 101, read by status and, for 404, by the relay's headers.
TEST_F(RelayConnect, RefusalsByStatusAndHeaders) {
  CannedServer server(io);
  const struct {
    std::string answer;  // status line and header lines
    RelayError error;
  } cases[] = {
      {"HTTP/1.1 401 Unauthorized\r\n", {E::Unauthorized{}}},
      {"HTTP/1.1 404 Not Found\r\n", {E::HostOffline{}}},
      {"HTTP/1.1 404 Not Found\r\ncorvanel-relay: wss://b.example//\r\n", {E::Elsewhere{"wss://b.example"}}},
      {"HTTP/1.1 404 Not Found\r\nCorvanel-Relay: \r\ncorvanel-relays:  a , , b \r\n", {E::Unsure{{"a", "b"}}}},
      {"HTTP/1.1 404 Not Found\r\ncorvanel-relay:\r\n", {E::Unsure{}}},
      {"HTTP/1.1 404 Not Found\r\ncorvanel-relay: wss://b.\xC3\xA9xample\r\n", {E::HostOffline{}}},
      {"HTTP/1.1 429 Too Many Requests\r\n", {E::Busy{}}},
      {"HTTP/1.1 503 Service Unavailable\r\n", {E::Busy{}}},
      {"HTTP/1.1 500 Internal Server Error\r\n", {E::Unreachable{RelayStep::Handshake, "HTTP 500"}}},
      {"HTTP/1.1 403 Forbidden\r\n", {E::Unreachable{RelayStep::Handshake, "HTTP 403"}}},
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: ws://127.0.0.1:1/v1/host\r\n",
       {E::Unreachable{RelayStep::Handshake, "HTTP 301"}}},
      {"HTTP/1.1 200 OK\r\n", {E::Unreachable{RelayStep::Handshake, "HTTP 200"}}},
  };
  for (const auto& c : cases) {
    auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
      // The rows hold no blank line. It is added here, together with a zero length so that the
      // answer is complete without a body.
      asio::co_spawn(io, server.answer_once(c.answer + "Content-Length: 0\r\n\r\n"), asio::detached);
      co_return co_await relay_connect(system_dialer(), server.url("/v1/host?host=h"), "");
    });
    ASSERT_FALSE(opened.ok()) << c.answer;
    EXPECT_EQ(opened.error(), c.error) << c.answer << " gave " << shown(opened);
  }
  // The listener serves all rows, and this confirms that every row really reached it, so no
  // expected error came from an earlier step.
  EXPECT_EQ(server.requests.size(), std::size(cases));
}

// A 101 that is not a valid WebSocket answer fails the handshake step with
// the library's text.
TEST_F(RelayConnect, AnInvalidUpgradeAnswerFailsTheHandshake) {
  CannedServer server(io);
  auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
    // The answer has the right status but lacks the Connection and Sec-WebSocket-Accept headers
    // that a valid upgrade needs.
    asio::co_spawn(io, server.answer_once("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"),
                   asio::detached);
    co_return co_await relay_connect(system_dialer(), server.url("/v1/host?host=h"), "");
  });
  ASSERT_FALSE(opened.ok());
  const auto* failed = std::get_if<E::Unreachable>(&opened.error().kind);
  // An ASSERT, because the lines below read through the pointer.
  ASSERT_NE(failed, nullptr) << shown(opened);
  EXPECT_EQ(failed->step, RelayStep::Handshake);
  EXPECT_FALSE(failed->detail.empty());
}

TEST_F(RelayConnect, AResolverWithoutAddresses) {
  // The scripted answer starts as an empty list. That is a look-up which succeeded and found
  // nothing, so it is told as a failure to connect and not as a failed look-up.
  auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
    co_return co_await relay_connect(dialer(), "ws://relay.example/v1/ping", "");
  });
  EXPECT_EQ(shown(opened), "cannot connect to the relay (no address)");
}

TEST_F(RelayConnect, AResolverThatDoesNotAnswerIn5Seconds) {
  // Must come before the call starts, or the look-up could be answered at once. The resolver's
  // destructor lets the held look-up go when the test ends.
  resolver.hold();
  const RelayDialer held = dialer();
  auto opened = start(io, relay_connect(held, "ws://[2001:db8::5]:9/v1/ping", ""));
  // Reading the time after the start gives the same instant, because the manual clock moves only
  // through advance.
  const auto began = clock.now();
  // Both conditions matter: the limit must already be slept for, or the advance would pass before
  // the deadline is set, and the look-up must really be under way.
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(began + 5s) && !resolver.asked().empty(); }));
  // 4999 ms and then 1 ms pin the limit to exactly 5 seconds. The poll in between runs whatever is
  // ready, so a limit that ended too early would show.
  clock.manual.advance(4999ms);
  io.poll();
  EXPECT_FALSE(opened->has_value());
  clock.manual.advance(1ms);
  ASSERT_TRUE(run_until(io, [&] { return opened->has_value(); }));
  ASSERT_FALSE(opened->value().ok());
  EXPECT_EQ(opened->value().error(), (E{E::Unreachable{RelayStep::Lookup, "2001:db8::5: no answer"}}));
}

// A loopback listener whose queue of unaccepted connections is full: a
// further connection gets no answer at all.
class FullListener {
 public:
  explicit FullListener(asio::io_context& io) : listener_(io) {
    listener_.open(tcp::v4());
    listener_.bind(loopback(0));
    // Even with a backlog of 0 the system may admit some connections, and how many is its own
    // affair, so the loop below finds out by trying.
    listener_.listen(0);
    // Fill the queue until a connection stays pending.
    for (int i = 0; i < 16; ++i) {
      auto& filler = fillers_.emplace_back(io);
      filler.open(tcp::v4());
      // With a non-blocking socket the plain connect call returns at once, whether or not the
      // connection is made.
      filler.non_blocking(true);
      // Asio's own connect would wait for the answer.
      const tcp::endpoint to = address();
      // Zero means the connection was made on the spot, so the queue still had room.
      if (::connect(filler.native_handle(), to.data(), static_cast<socklen_t>(to.size())) == 0) continue;
      // A socket turns writable once its connection is decided. If nothing happens for 200 ms the
      // connection is pending, which shows that the queue is full.
      pollfd done{filler.native_handle(), POLLOUT, 0};
      if (::poll(&done, 1, 200) == 0) break;
    }
  }
  tcp::endpoint address() const { return listener_.local_endpoint(); }

 private:
  tcp::acceptor listener_;
  // Kept open for as long as the listener, since these are the connections that fill its queue.
  std::vector<tcp::socket> fillers_;
};

// 224.0.0.1 (multicast) and 255.255.255.255 take no TCP connection: the
// system answers ENETUNREACH at once, without sending anything.
const tcp::endpoint kNoNetwork{asio::ip::make_address("224.0.0.1"), 80};
// A second address of this kind, so a test can show that the rule holds for a whole list and not
// just for one entry.
const tcp::endpoint kNoNetworkEither{asio::ip::make_address("255.255.255.255"), 80};

TEST_F(RelayConnect, AddressesThatAllFindNoNetwork) {
  resolver.answer(TestResolver::Addresses{kNoNetwork, kNoNetworkEither});
  auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
    co_return co_await relay_connect(dialer(), "ws://relay.example/v1/ping", "");
  });
  ASSERT_FALSE(opened.ok());
  const auto* failed = std::get_if<E::Unreachable>(&opened.error().kind);
  ASSERT_NE(failed, nullptr) << shown(opened);
  EXPECT_EQ(failed->step, RelayStep::Network);
  // The expected text is taken from the error code itself, which keeps the test free of the
  // platform's wording.
  EXPECT_EQ(failed->detail, error_code(asio::error::network_unreachable).message());
  EXPECT_EQ(shown(opened), "this device is not online (" + failed->detail + ")");
}

// One address that times out instead makes it the Connect step, the text
// the last address's.
TEST_F(RelayConnect, AnAddressThatTimesOutIsNotANetworkFault) {
  FullListener silent(io);
  const std::string unreachable = error_code(asio::error::network_unreachable).message();
  // The two rows swap the order. In both, one address timed out, so the step is Connect, while the
  // detail follows whichever address came last.
  const struct {
    std::vector<tcp::endpoint> addresses;
    std::size_t silent_at;  // how many 4-second waits start up to the silent one
    std::string detail;
  } cases[] = {
      {{kNoNetwork, silent.address()}, 2, "no answer"},
      {{silent.address(), kNoNetwork}, 1, unreachable},
  };
  for (const auto& c : cases) {
    resolver.answer(c.addresses);
    // The clock runs on from row to row, so deadlines can coincide: the first row starts at 0 and
    // its whole step ends at 8 s, and the second starts at 4 s, where a 4-second wait ends at 8 s
    // as well. Skipping the earlier sleeps keeps them apart.
    const std::size_t earlier = clock.sleeps();
    auto opened = start(io, relay_connect(dialer(), "ws://relay.example/v1/ping", ""));
    const auto began = clock.now();
    // The unreachable address's own wait starts and ends at once: advancing
    // after it would leave the silent one waiting past the test's time.
    ASSERT_TRUE(run_until(io, [&] { return clock.asked(began + 4s, earlier) == c.silent_at && clock.sleeping_until(began + 4s); }));
    // Ends the silent address's wait. In the second row the unreachable address is tried only
    // after this, and fails without any further advance.
    clock.manual.advance(4s);
    ASSERT_TRUE(run_until(io, [&] { return opened->has_value(); }));
    ASSERT_FALSE(opened->value().ok());
    EXPECT_EQ(opened->value().error(), (E{E::Unreachable{RelayStep::Connect, c.detail}}));
  }
}

// Three silent addresses: two run into their 4 seconds, then the 8 seconds
// of the whole step end the call before the third (which would answer) is
// tried.
TEST_F(RelayConnect, ConnectingEndsAfter8Seconds) {
  FullListener silent(io);
  FullListener also_silent(io);
  // Nobody calls answer_once on it. It is there only so that a third connection attempt would be
  // seen in its queue.
  CannedServer answering(io);
  resolver.answer(TestResolver::Addresses{silent.address(), also_silent.address(), loopback(answering.port())});
  const RelayDialer held = dialer();
  auto opened = start(io, relay_connect(held, "ws://relay.example/v1/ping", ""));
  const auto began = clock.now();
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(began + 4s); }));
  clock.manual.advance(4s);
  // At 4 s the second address gets its own wait, ending at 4 + 4 = 8 s, the same instant as the
  // limit of the step, 0 + 8. Asking for two sleepers makes sure that both are in place before the
  // clock moves.
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(began + 8s) && clock.manual.sleepers() == 2; }));
  clock.manual.advance(4s);
  ASSERT_TRUE(run_until(io, [&] { return opened->has_value(); }));
  EXPECT_EQ(shown(opened->value()), "cannot connect to the relay (no answer)");
  // Both deadlines fall due together, and even then the call must not go on to the next address.
  EXPECT_TRUE(answering.untouched());
}

TEST_F(RelayConnect, ARefusedConnection) {
  // Gives a loopback port on which nothing listens, so the system refuses the connection by itself
  // and no clock has to move.
  corvanel::testing::ClosedPort closed;
  auto opened = run_async(io, [&]() -> asio::awaitable<Opened> {
    co_return co_await relay_connect(system_dialer(), "ws://127.0.0.1:" + std::to_string(closed.port()) + "/v1/ping", "");
  });
  EXPECT_EQ(shown(opened), "cannot connect to the relay (" + error_code(asio::error::connection_refused).message() + ")");
}

// A listener that takes the connection and never answers the upgrade.
TEST_F(RelayConnect, AnUpgradeWithoutAnswerEndsAfter8Seconds) {
  // The system completes TCP connections for a listening socket even if nobody accepts them.
  // Connecting therefore succeeds, and it is the upgrade request that stays unanswered.
  tcp::acceptor mute(io, loopback(0));
  resolver.answer(TestResolver::Addresses{mute.local_endpoint()});
  const RelayDialer held = dialer();
  auto opened = start(io, relay_connect(held, "ws://relay.example/v1/ping", ""));
  const auto began = clock.now();
  // The limit for connecting also ends at 8 s, as the clock has not moved. A single sleeper tells
  // that the waits of the connecting step are over and only the upgrade's is left.
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(began + 8s) && clock.manual.sleepers() == 1; }));
  // 7 s and then 1 s show that the wait lasts the full 8 seconds and no longer.
  clock.manual.advance(7s);
  io.poll();
  EXPECT_FALSE(opened->has_value());
  clock.manual.advance(1s);
  ASSERT_TRUE(run_until(io, [&] { return opened->has_value(); }));
  EXPECT_EQ(shown(opened->value()), "the relay did not complete the connection (no answer)");
}

// wss: the relay's certificate is verified against the host name of the URL.
TEST_F(RelayConnect, WssVerifiesTheRelaysName) {
  RelayStandin relay(RelayStandinOptions{WebSocketStandin::Security::Tls, "tok", "", 10000ms, 16});
  // The dialer gets only a raw pointer to this context, so it has to stay alive through both calls
  // below.
  auto trusting = corvanel::testing::client_tls_trusting(relay.certificate());
  RelayDialer by_system{&clock, trusting.get(), resolve_with_system};
  // An open link keeps the io_context running: it goes before the end.
  auto opened = run_async(io, [&]() -> asio::awaitable<std::string> {
    auto link = co_await relay_connect(by_system, relay.url() + "/v1/host?host=h1", "tok");
    // The client can see its link open before the relay has noted the host. Waiting here makes the
    // count at the end of the test reliable.
    EXPECT_TRUE(co_await relay.until([](const auto& state) { return state.connected("h1"); }));
    co_return shown(link);
  });
  EXPECT_EQ(opened, "an open link");

  // The same relay under a name its certificate does not hold.
  resolver.answer(TestResolver::Addresses{loopback(relay.port())});
  // The scripted resolver sends the made-up name to the same port, so the name is the only thing
  // that differs from the call that succeeded.
  RelayDialer by_name{&clock, trusting.get(), resolver.resolve()};
  auto refused = run_async(io, [&]() -> asio::awaitable<Opened> {
    co_return co_await relay_connect(by_name, "wss://relay.example:" + std::to_string(relay.port()) + "/v1/host?host=h2",
                                     "tok");
  });
  ASSERT_FALSE(refused.ok());
  const auto* failed = std::get_if<E::Unreachable>(&refused.error().kind);
  ASSERT_NE(failed, nullptr) << shown(refused);
  EXPECT_EQ(failed->step, RelayStep::Handshake);
  EXPECT_NE(failed->detail.find("certificate verify failed"), std::string::npos) << failed->detail;
  // Only h1 is there: the second call failed during the handshake and never got to register h2.
  EXPECT_EQ(relay.state().registrations.size(), 1u);
}

// Against the relay stand-in: the right bearer registers, a wrong one is refused.
TEST_F(RelayConnect, TheRelayChecksTheBearer) {
  RelayStandin relay(RelayStandinOptions{WebSocketStandin::Security::Plain, "tok", "", 10000ms, 16});
  for (const char* token : {"tok", "other", ""}) {
    auto opened = run_async(io, [&]() -> asio::awaitable<std::string> {
      // Only the text leaves the coroutine. The link itself is gone by then, so it cannot keep the
      // io_context busy.
      co_return shown(co_await relay_connect(system_dialer(), relay.url() + "/v1/host?host=h1", token));
    });
    // The string_view makes this a comparison of contents; two char pointers would be compared by
    // address. The empty token is refused like the wrong one.
    EXPECT_EQ(opened, std::string_view(token) == "tok" ? "an open link" : "the relay refused the credentials")
        << token;
  }
}

// Both ends of a fresh link, the relay's side played by the test.
class FreshLink : public ::testing::Test {
 protected:
  // Tests also call this by hand to get a new pair after a close. emplace destroys the former ends
  // before it puts the new ones in place.
  void SetUp() override {
    auto pair = finish(io, [&]() -> asio::awaitable<Result<WebSocketStandin::Connected>> {
      co_return co_await standin.connect("/v1/accept?conn=c1", nullptr);
    });
    ASSERT_TRUE(pair.ok()) << pair.error().message;
    link.emplace(std::move(pair->client));
    relay.emplace(std::move(pair->server.socket));
  }

  // Returns once the write is done, so messages can be lined up before the wait under test begins.
  // finish drives the io_context until then, which also keeps the text alive for the write.
  void send_text(std::string text) {
    finish(io, [&]() -> asio::awaitable<void> { EXPECT_TRUE((co_await relay->send_text(text)).ok()); });
  }
  void send_binary(Bytes data) {
    finish(io, [&]() -> asio::awaitable<void> { EXPECT_TRUE((co_await relay->send_binary(data)).ok()); });
  }
  void ping() {
    finish(io, [&]() -> asio::awaitable<void> { EXPECT_TRUE((co_await relay->ping()).ok()); });
  }
  // The result of the close is dropped on purpose: what these tests look at is how the other end
  // reports it. Code 0 with an empty reason is used for a close that gives neither.
  void close(std::uint16_t code, std::string reason) {
    finish(io, [&]() -> asio::awaitable<void> { (void)co_await relay->close(code, reason); });
  }

  asio::io_context io;
  WatchedClock clock;
  // Takes its executor from io, which must be declared above it. In the reverse order of
  // destruction both ends of the link go before io does.
  WebSocketStandin standin{io.get_executor(), WebSocketStandin::Security::Plain};
  std::optional<WebSocket> link;
  std::optional<WebSocket> relay;
};

using WaitReady = FreshLink;

TEST_F(WaitReady, TheFirstTextMessage) {
  // The t field must match exactly, case included, and the message must be an object. Order and
  // extra fields do not matter. A conn that is missing or not a string gives an empty string and
  // no error, while a mismatch returns the whole message as the error's text.
  const struct {
    const char* text;
    Result<std::string, RelayError> result;
  } cases[] = {
      {R"({"t":"ready"})", std::string()},
      {R"({"t":"ready","conn":"x1"})", std::string("x1")},
      {R"({"conn":"x2","t":"ready","more":[1]})", std::string("x2")},
      {R"({"t":"ready","conn":7})", std::string()},
      {R"({"t":"Ready"})", E{E::Protocol{R"({"t":"Ready"})"}}},
      {R"({"t":"incoming","conn":"x1"})", E{E::Protocol{R"({"t":"incoming","conn":"x1"})"}}},
      {R"({"t":1})", E{E::Protocol{R"({"t":1})"}}},
      {R"({"conn":"x1"})", E{E::Protocol{R"({"conn":"x1"})"}}},
      {R"(["ready"])", E{E::Protocol{R"(["ready"])"}}},
      {R"("ready")", E{E::Protocol{R"("ready")"}}},
  };
  // All rows use one link. Each wait takes exactly one message, also when it ends in an error, so
  // the next row finds the link empty.
  for (const auto& c : cases) {
    send_text(c.text);
    auto got = finish(io, [&]() { return relay_wait_ready(*link, clock, "ready"); });
    // Once both are known to agree, the branches below may read the value or the error of either.
    ASSERT_EQ(got.ok(), c.result.ok()) << c.text;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.result) << c.text;
    } else {
      EXPECT_EQ(got.error(), c.result.error()) << c.text;
    }
  }
}

TEST_F(WaitReady, TextThatIsNotJsonGivesTheReadersText) {
  send_text("ready?");
  auto got = finish(io, [&]() { return relay_wait_ready(*link, clock, "ready"); });
  ASSERT_FALSE(got.ok());
  const auto* protocol = std::get_if<E::Protocol>(&got.error().kind);
  ASSERT_NE(protocol, nullptr) << relay_error_text(got.error());
  EXPECT_FALSE(protocol->message.empty());
  // Here the error holds the JSON reader's own text. For JSON that is well formed but unexpected,
  // it would be the message itself.
  EXPECT_NE(protocol->message, "ready?");
}

// All three messages are already waiting when the wait begins, so it has to pass over two of them
// to reach the text.
TEST_F(WaitReady, SkipsBinaryAndPings) {
  send_binary(Bytes{1, 2});
  ping();
  send_text(R"({"t":"ready","conn":"c1"})");
  auto got = finish(io, [&]() { return relay_wait_ready(*link, clock, "ready"); });
  EXPECT_EQ(got.ok() ? *got : relay_error_text(got.error()), "c1");
}

TEST_F(WaitReady, CloseReasons) {
  // With code 1008 the reason text selects the error. The other two rows end as a plain close,
  // whatever reason they carry.
  const struct {
    std::uint16_t code;
    const char* reason;
    const char* text;
  } cases[] = {
      {1008, "host unreachable", "the computer is offline"},
      {1008, "host did not answer", "timed out waiting for the computer to pick up"},
      {1000, "going away", "relay closed the connection"},
      {0, "", "relay closed the connection"},
  };
  for (const auto& c : cases) {
    // A closed link cannot be used again, so every row starts with a new pair.
    SetUp();
    close(c.code, c.reason);
    auto got = finish(io, [&]() { return relay_wait_ready(*link, clock, "ready"); });
    ASSERT_FALSE(got.ok()) << c.reason;
    EXPECT_EQ(relay_error_text(got.error()), c.text) << c.reason;
    // After the close the link has ended.
    auto again = finish(io, [&]() { return relay_wait_ready(*link, clock, "ready"); });
    // The particular reason is told once. A later wait on the same link gets the general text,
    // even after "host unreachable".
    EXPECT_EQ(again.ok() ? "ready" : relay_error_text(again.error()), "relay closed the connection");
  }
}

// Each skipped message starts a fresh 15 seconds: a relay that pings every
// 10 seconds keeps the wait going; silence ends it.
TEST_F(WaitReady, PingsKeepTheWaitGoing) {
  auto got = start(io, relay_wait_ready(*link, clock, "ready"));
  // The deadlines run 15, 25, 35 and 45 s: pings come at 10, 20 and 30 s, and each one moves the
  // end to 15 s after itself.
  auto deadline = clock.now() + 15s;
  for (int i = 0; i < 3; ++i) {
    // The next advance must wait for this, because a sleep that began only after it would get a
    // later deadline than the test reckons with.
    ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(deadline); }));
    clock.manual.advance(10s);
    ping();
    deadline = clock.now() + 15s;
  }
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(deadline); }));
  // 30 + 14 = 44 s is still inside the last wait, and one more second reaches 45 s and ends it.
  clock.manual.advance(14s);
  io.poll();
  EXPECT_FALSE(got->has_value());
  clock.manual.advance(1s);
  ASSERT_TRUE(run_until(io, [&] { return got->has_value(); }));
  ASSERT_FALSE(got->value().ok());
  EXPECT_EQ(got->value().error(), (E{E::Timeout{"the relay"}}));
}

using TimedStep = FreshLink;

// The mirror image of relay_wait_ready: here text is passed over and the first binary message ends
// the wait. The zero in the middle shows that the payload is not cut short.
TEST_F(TimedStep, SkipsTextAndGivesTheBinaryPayload) {
  send_text(R"({"t":"ready"})");
  ping();
  send_binary(Bytes{7, 0, 9});
  auto got = finish(io, [&]() { return relay_timed_step(*link, clock, kAwaitingHello); });
  ASSERT_TRUE(got.ok()) << relay_error_text(got.error());
  EXPECT_EQ(*got, (Bytes{7, 0, 9}));
}

// A close with a code, a close without one and an end without any close must all give the same
// Rejected. Each needs a link of its own, hence the repeated SetUp.
TEST_F(TimedStep, ACloseOrTheEndIsARejection) {
  close(1000, "bye");
  auto closed = finish(io, [&]() { return relay_timed_step(*link, clock, kAwaitingHello); });
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), (E{E::Rejected{}}));

  SetUp();
  close(0, "");
  auto plain_close = finish(io, [&]() { return relay_timed_step(*link, clock, kAwaitingHello); });
  ASSERT_FALSE(plain_close.ok());
  EXPECT_EQ(plain_close.error(), (E{E::Rejected{}}));

  SetUp();
  relay.reset();  // the relay's end goes without a close
  auto ended = finish(io, [&]() { return relay_timed_step(*link, clock, kAwaitingHello); });
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), (E{E::Rejected{}}));
}

// A fault in what the relay carried is not a refusal by the other side.
TEST_F(TimedStep, AFaultOfTheLinkIsToldAsItself) {
  // The link's end closes at once, so the sender may see its write fail.
  finish(io, [&]() -> asio::awaitable<void> { (void)co_await relay->send_binary(Bytes(kMaxWsMessage + 1, 7)); });
  auto got = finish(io, [&]() { return relay_timed_step(*link, clock, kAwaitingHello); });
  ASSERT_FALSE(got.ok());
  // The message sent was one byte longer than this limit, the smallest that can break it.
  EXPECT_EQ(relay_error_text(got.error()), "message over the limit of 1048576 bytes");
}

// The text at 10 s is skipped but starts the wait anew, so the end moves from 15 s to 25 s. At 10
// + 14 = 24 s the step still waits, and the last second ends it.
TEST_F(TimedStep, TimesOutAfter15QuietSeconds) {
  auto got = start(io, relay_timed_step(*link, clock, kAwaitingHello));
  auto deadline = clock.now() + 15s;
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(deadline); }));
  clock.manual.advance(10s);
  send_text("not the hello");
  deadline = clock.now() + 15s;
  ASSERT_TRUE(run_until(io, [&] { return clock.sleeping_until(deadline); }));
  clock.manual.advance(14s);
  io.poll();
  EXPECT_FALSE(got->has_value());
  clock.manual.advance(1s);
  ASSERT_TRUE(run_until(io, [&] { return got->has_value(); }));
  ASSERT_FALSE(got->value().ok());
  EXPECT_EQ(relay_error_text(got->value().error()), "timed out waiting for the client's hello");
}

// A relay that answers the upgrade well, then sends what is no WebSocket
// framing and keeps the connection open: the wait on the fresh link ends at
// once with the framing's own fault. The clock here never moves, so its 15 s
// cannot be what ends it; 8 s of wall time is far beyond the fault's cost.
TEST(RelayLinkFraming, BrokenFramingAfterTheUpgradeEndsTheWaitAtOnce) {
  // Each row has the raw bytes sent right after the upgrade and the exact text the fault must be
  // told with.
  const struct {
    const char* name;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"reserved bits set", {0xF2, 0x01, 'x'}, "The WebSocket frame contained illegal reserved bits"},
      {"a masked frame from the relay", {0x82, 0x81, 1, 2, 3, 4, 'x'}, "The WebSocket frame was masked"},
      {"an unknown opcode", {0x83, 0x00}, "The WebSocket frame contained an illegal opcode"},
      {"a ping in pieces", {0x09, 0x00}, "The WebSocket control frame was fragmented"},
      {"a continuation of nothing", {0x80, 0x00}, "The WebSocket continuation frame was unexpected"},
      {"a length in more bytes than it needs", {0x82, 0x7E, 0x00, 0x05, 1, 2, 3, 4, 5}, "The WebSocket frame size was not canonical"},
      {"text that is no UTF-8", {0x81, 0x01, 0xFF}, "The WebSocket frame payload was not valid utf8"},
      {"a length over the limit", {0x82, 0x7F, 0, 0, 0, 0, 0x7F, 0, 0, 0}, "message over the limit of 1048576 bytes"},
  };
  // The same faults have to come out with the same text whether the bytes travel plainly or
  // through TLS.
  for (auto security : {WebSocketStandin::Security::Plain, WebSocketStandin::Security::Tls}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(security == WebSocketStandin::Security::Tls ? "wss: " : "ws: ") + c.name);
      // Every row gets its own io_context, clock and relay, so a connection the relay still holds
      // open cannot disturb the next row.
      asio::io_context io;
      WatchedClock clock;
      WebSocketStandin relay(io.get_executor(), security);
      auto tls = security == WebSocketStandin::Security::Tls ? corvanel::testing::client_tls_trusting(relay.certificate()) : nullptr;
      asio::co_spawn(io, relay.accept_then_send_raw(c.bytes), asio::detached);
      const auto began = std::chrono::steady_clock::now();
      // The coroutine takes its arguments by value and captures nothing. The lambda is a temporary
      // that is gone after this statement, so captures would dangle, while parameters live on in
      // the coroutine's frame.
      auto waited = start(io, [](RelayDialer dialer, std::string url) -> asio::awaitable<Result<std::string, RelayError>> {
        auto link = co_await relay_connect(dialer, url, "");
        // A failed connect is passed on as the result, so it would show up as a wrong text in the
        // last check and not be lost.
        if (!link) co_return std::move(link).error();
        co_return co_await relay_wait_ready(*link, *dialer.clock, "ready");
      }(RelayDialer{&clock, tls.get(), resolve_with_system}, relay.url("/v1/accept?conn=c1")));
      ASSERT_TRUE(run_until(io, [&] { return waited->has_value(); }));
      EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
      // waited points to an optional that holds a Result, so the second star reaches the Result
      // and this tests whether it succeeded.
      ASSERT_FALSE(**waited);
      EXPECT_EQ(relay_error_text((*waited)->error()), c.error);
    }
  }
}

// A relay's /v1/ping end played frame by frame, so the test decides when
// each pong goes and what it carries (a WebSocket library would answer
// every ping at once).
class PingPeer {
 public:
  explicit PingPeer(asio::io_context& io) : listener_(io, loopback(0)) {}
  // Gives scheme, host and port without a path, since ping_place adds the path itself.
  std::string place() const { return "ws://127.0.0.1:" + std::to_string(listener_.local_endpoint().port()); }

  asio::awaitable<bool> accept() {
    auto [ec, socket] = co_await listener_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    // Bytes read past the request would stay in this buffer, out of reach of read(). A client
    // sends its first frame only after the upgrade answer, so there are none.
    beast::flat_buffer buffer;
    beast::http::request<beast::http::empty_body> request;
    auto [read_ec, n] =
        co_await beast::http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (read_ec) co_return false;
    // The request is read here and not by the WebSocket stream, so that its target can be kept for
    // the tests.
    target = std::string(request.target());
    ws_.emplace(std::move(socket));
    // Beast only writes the upgrade answer. After this, frames go over the bare socket, past the
    // library, which would otherwise reply to pings on its own.
    auto [accept_ec] = co_await ws_->async_accept(request, asio::as_tuple(asio::use_awaitable));
    co_return !accept_ec;
  }

  struct Frame {
    std::uint8_t opcode = 0;
    Bytes payload;
  };
  // One client frame (masked, short).
  asio::awaitable<Frame> read() {
    std::array<std::uint8_t, 2> head{};
    auto [ec, n] = co_await asio::async_read(socket(), asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    (void)n;
    // 0xFF marks that no frame came. It cannot be mistaken for a real opcode, which has only four
    // bits.
    if (ec) co_return Frame{0xFF, {}};
    // The low seven bits are the length itself only up to 125; 126 and 127 announce a longer form,
    // which is not read here. The pings of these tests carry one byte.
    std::size_t size = head[1] & 0x7F;
    std::array<std::uint8_t, 4> mask{};
    Bytes payload(size);
    co_await asio::async_read(socket(), asio::buffer(mask), asio::as_tuple(asio::use_awaitable));
    co_await asio::async_read(socket(), asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
    // Undoes the masking, where the four key bytes repeat: byte 4 of the payload uses mask[0]
    // again.
    for (std::size_t i = 0; i < size; ++i) payload[i] ^= mask[i % 4];
    co_return Frame{static_cast<std::uint8_t>(head[0] & 0x0F), std::move(payload)};
  }
  asio::awaitable<void> write(std::uint8_t opcode, Bytes payload) {
    // 0x80 marks the frame as final and the mask bit stays clear, as it must for frames from a
    // server. A pong with payload {1} goes out as 8A 01 01. The payload must stay within 125
    // bytes, since the length has one byte.
    Bytes frame{static_cast<std::uint8_t>(0x80 | opcode), static_cast<std::uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    co_await asio::async_write(socket(), asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
  }
  // Ends the connection without a close frame, which the client sees as the bare end of the link.
  // An error from closing changes nothing for the test.
  void drop() {
    error_code ignored;
    socket().close(ignored);
  }

  static constexpr std::uint8_t kPing = 0x9, kPong = 0xA, kClose = 0x8;
  std::string target;

 private:
  // Valid only after accept() has filled ws_, so a test must await accept() with success before it
  // reads, writes or drops.
  tcp::socket& socket() { return ws_->next_layer(); }
  tcp::acceptor listener_;
  std::optional<beast::websocket::stream<tcp::socket>> ws_;
};

class PingPlace : public ::testing::Test {
 protected:
  RelayDialer dialer() { return RelayDialer{&clock, nullptr, resolve_with_system}; }

  asio::io_context io;
  // Time moves only when the relay's side of a test advances it, which makes the measured round
  // trips exact.
  base::ManualClock clock;
  PingPeer peer{io};
};

// Round trips of 3 s and 1 s, then a close: the shorter one.
TEST_F(PingPlace, ACloseAfterTwoPongsGivesTheShorter) {
  auto best = finish(io, [&]() -> asio::awaitable<std::optional<Duration>> {
    // The relay's side runs detached, while this lambda and its captures live in the frame of the
    // outer coroutine. Once ping_place has returned, it must not reach through those captures any
    // more.
    auto relay = [&]() -> asio::awaitable<void> {
      if (!co_await peer.accept()) co_return;
      for (std::uint8_t sequence = 0; sequence < 2; ++sequence) {
        auto ping = co_await peer.read();
        EXPECT_EQ(ping.opcode, PingPeer::kPing);
        // Each ping carries one byte, its running number starting at 0, and the pong has to bring
        // it back.
        EXPECT_EQ(ping.payload, Bytes(1, sequence));
        // Advancing between the ping and its pong is what gives the round trip its length, 3 s for
        // the first and 1 s for the second.
        clock.advance(sequence == 0 ? 3s : 1s);
        co_await peer.write(PingPeer::kPong, ping.payload);
      }
      // The third ping is read before the close goes out, so the close comes while a round trip is
      // open. The two finished ones still count.
      EXPECT_EQ((co_await peer.read()).payload, Bytes(1, 2));
      co_await peer.write(PingPeer::kClose, Bytes());
      (void)co_await peer.read();  // the client's close
      peer.drop();                 // a client waits for the server to end the socket
    };
    asio::co_spawn(io, relay(), asio::detached);
    // The added slashes must be cut before the path is joined on, which the check of the target
    // below confirms.
    co_return co_await ping_place(dialer(), peer.place() + "//");
  });
  EXPECT_EQ(peer.target, "/v1/ping");
  EXPECT_EQ(best, std::optional<Duration>(1s));
}

// A pong with another payload is not the answer: the round trip of the
// first ping runs on to its own pong. After five pongs the best is given.
TEST_F(PingPlace, APongOfAnotherPingIsIgnored) {
  auto best = finish(io, [&]() -> asio::awaitable<std::optional<Duration>> {
    auto relay = [&]() -> asio::awaitable<void> {
      if (!co_await peer.accept()) co_return;
      for (std::uint8_t sequence = 0; sequence < 5; ++sequence) {
        auto ping = co_await peer.read();
        EXPECT_EQ(ping.payload, Bytes(1, sequence));
        if (sequence == 0) {
          // Two wrong pongs come first: another number, then a payload that starts with the right
          // byte but is too long. They go out before the clock moves, so taking either as the
          // answer would give a best time of 0 and not 2 s.
          co_await peer.write(PingPeer::kPong, Bytes(1, 9));
          co_await peer.write(PingPeer::kPong, Bytes(2, 0));
          clock.advance(2s);
        } else {
          // The later round trips are all longer, so the best has to come from the first ping.
          clock.advance(3s);
        }
        co_await peer.write(PingPeer::kPong, ping.payload);
      }
      (void)co_await peer.read();  // the client goes
    };
    asio::co_spawn(io, relay(), asio::detached);
    co_return co_await ping_place(dialer(), peer.place());
  });
  EXPECT_EQ(best, std::optional<Duration>(2s));
}

// The link ending without a close, even after a pong, gives none.
TEST_F(PingPlace, TheEndOfTheLinkGivesNone) {
  auto best = finish(io, [&]() -> asio::awaitable<std::optional<Duration>> {
    auto relay = [&]() -> asio::awaitable<void> {
      if (!co_await peer.accept()) co_return;
      auto ping = co_await peer.read();
      // This round trip took no time on the manual clock, so a best time of zero was at hand when
      // the link ended. It must still be given up, unlike after a proper close.
      co_await peer.write(PingPeer::kPong, ping.payload);
      (void)co_await peer.read();
      peer.drop();
    };
    asio::co_spawn(io, relay(), asio::detached);
    co_return co_await ping_place(dialer(), peer.place());
  });
  EXPECT_EQ(best, std::nullopt);
}

TEST_F(PingPlace, ARefusedConnectionGivesNone) {
  corvanel::testing::ClosedPort closed;
  // The failure to connect comes back as an empty optional, with no error for the caller to
  // handle.
  auto best = finish(io, [&]() { return ping_place(dialer(), "ws://127.0.0.1:" + std::to_string(closed.port())); });
  EXPECT_EQ(best, std::nullopt);
}

// The relay stand-in's /v1/ping answers every ping.
TEST_F(PingPlace, TheRelayStandinAnswers) {
  RelayStandin relay(RelayStandinOptions{});
  auto best = finish(io, [&]() { return ping_place(dialer(), relay.url()); });
  // Nobody moves the clock here, so every round trip takes zero time. Zero is a measured result,
  // distinct from the empty optional of a failed attempt.
  EXPECT_EQ(best, std::optional<Duration>(Duration::zero()));
}

}  // namespace
}  // namespace corvanel::net
