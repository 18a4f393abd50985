// The preview proxy against the real corvaneld behind the relay stand-in:
// curl talks to the proxy, each request travels over a `port` stream of
// the window's session to a web server on the far computer's loopback.
// What is admitted and what is refused, what the far server sees, the
// answers' hardening, redirects, the 502 answers, the limits, and a
// WebSocket carried both ways.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <thread>
#include <future>
#include <set>

#include <boost/asio/local/connect_pair.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include "daemon/host/devices.hpp"
#include "desktop/src/account/sign_in.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/commands/tests/fixed_bodies.hpp"
#include "desktop/src/local/tests/no_folder_job.hpp"
#include "desktop/src/preview/link.hpp"
#include "desktop/src/preview/preview_url.hpp"
#include "desktop/src/preview/previews.hpp"
#include "desktop/src/preview/proxy.hpp"
#include "desktop/src/preview/tests/web_standin.hpp"
#include "tests/support/closed_port.hpp"
#include "net/asio_byte_stream.hpp"
#include "desktop/src/remote/tests/open_fixture.hpp"
#include "desktop/src/commands/tests/no_windows.hpp"

namespace corvanel::desktop {
namespace {

using corvanel::testing::eventually;
using namespace testing;
using tcp = asio::ip::tcp;

// The window that owns the fixture's session. Pipes are looked up by this label, and
// RecordingWindows counts it among the visible windows.
constexpr const char* kWindow = "w-0123456789ab";
// The agent a proxy of this fixture admits: a plain name, a slash, then the 32 characters of
// kToken. The far server is expected to see only the part before the slash.
const std::string kAgent = "Mozilla/5.0 CorvanelPreview/00112233445566778899aabbccddeeff";
const std::string kToken = "00112233445566778899aabbccddeeff";

struct CurlAnswer {
  // Stays 0 when curl printed no answer at all, so a connection closed in silence differs from any
  // expected status and nothing throws.
  int status = 0;
  std::string head;
  std::string body;

  // The value of a header, its name in any case; none when it is not there.
  std::optional<std::string> header(std::string name) const {
    // Works on a copy of its argument. The cast is needed because tolower is undefined for a
    // negative char.
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      // The status line has no colon and is passed over. Only the first colon splits a line, so a
      // value may hold more of them, as in an address with a port.
      if (colon == std::string::npos || lower(line.substr(0, colon)) != lower(name)) continue;
      std::string value = line.substr(colon + 1);
      // Leading spaces are dropped. For a value that is empty or all spaces, find_first_not_of
      // gives npos, on which substr would throw; size() gives an empty string instead, which keeps
      // a header without a value apart from a missing one.
      return value.substr(value.find_first_not_of(' ') == std::string::npos ? value.size()
                                                                            : value.find_first_not_of(' '));
    }
    return std::nullopt;
  }
};

// curl with these arguments (each quoted; none holds a single quote); the
// last answer it printed.
CurlAnswer curl(const std::vector<std::string>& args) {
  // The parsing below relies on -i, which prints the status line and headers before the body.
  std::string command = "curl -s -i --max-time 60";
  // popen hands the line to a shell. The quotes keep characters such as & and ; in an argument
  // from being read as shell syntax.
  for (const auto& arg : args) command += " '" + arg + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  CurlAnswer answer;
  // With several addresses on one command line curl prints the answers one after another, and the
  // search from the end picks the last. This needs bodies that do not hold the searched text
  // themselves.
  auto last = out.rfind("HTTP/1.1 ");
  if (last == std::string::npos) return answer;
  out = out.substr(last);
  auto end = out.find("\r\n\r\n");
  // Without a blank line end is npos, so the head takes all that is left and the body stays empty.
  answer.head = out.substr(0, end);
  answer.body = end == std::string::npos ? "" : out.substr(end + 4);
  // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9:
  // "HTTP/1.1 403 Forbidden" gives 403.
  answer.status = std::stoi(out.substr(9, 3));
  return answer;
}

// True once nothing listens on the port any more.
bool refused(std::uint16_t port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  // A connection that succeeds gives false, and so does an error of another kind: only an outright
  // refusal proves that the listener is gone.
  return error == asio::error::connection_refused;
}

// Builds the whole path anew for each test: a relay, a far computer connected to it, a desktop
// paired with that computer, and one session whose hello has been answered. The tests then start
// as many proxies as they need over that single session.
class PreviewProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    far.init(relay.url(), "far-host");
    far.start();
    // The relay has to know the far computer before remote_open below tries to reach it through
    // the relay.
    ASSERT_TRUE(relay.wait_until([](const auto& state) { return state.connected("far-host"); }));
    // One key pair ties the two sides together: the far computer records the public half as a
    // known device, and the desktop stores the private half with the machine.
    auto device = noise::Keypair::generate().value();
    ASSERT_TRUE(daemon::add_device(far.paths(), "desktop", device.public_key));
    Machine machine{.id = far.host_id, .name = "Far", .relays = {relay.url()}, .dialToken = kDialToken,
                    .hostKey = far.key};
    ASSERT_TRUE(open.run(open.rig.machines->store_paired_machine(machine, device.private_key)));
    // The answer carries the host key that page_session needs next, so the hello can only follow a
    // successful open.
    auto opened = open.run(desktop::remote_open(open.reach, open.pipes, kWindow, far.host_id, bytes, route));
    ASSERT_TRUE(opened) << opened.error().message;
    std::string host_key(opened->at("hostKey").as_string());
    auto greeted = open.run(page_session(open.pipes, kWindow, 1, host_key, *bytes, open.clock));
    ASSERT_TRUE(greeted.ok());
    page.emplace(std::move(*greeted));
    // The session is looked up by window, computer and pipe number together. The number 1 is the
    // one page_session was just given, and open_args uses it by default as well.
    session = open.pipes.pipe_for_preview(kWindow, far.host_id, 1);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    // The order matters: the proxies go first because each holds a share of the session, then the
    // test's own share and the page, then the window's pipes. The far computer stops last, so it
    // is still there while its clients leave.
    proxies.clear();
    session.reset();
    page.reset();
    open.pipes.close_window_pipes(kWindow);
    far.stop();
  }

  // A proxy for `target` on 127.0.0.1; answers its port.
  std::uint16_t start_proxy(std::uint16_t target, PreviewLimits limits = {}) {
    auto executor = open.rig.account.runtime.executor();
    // Port 0 lets the system choose a free port. It has to be read back before the listener is
    // moved into the task below.
    tcp::acceptor listener(executor, {asio::ip::make_address("127.0.0.1"), 0});
    std::uint16_t port = listener.local_endpoint().port();
    auto proxy = std::make_shared<const PreviewProxy>(PreviewProxy{kAgent, session, port, target, &open.clock, limits});
    // The acceptor and the proxy are parameters by value, so the coroutine's frame owns them for
    // as long as it runs, and serve_preview_connections can work on the acceptor in place. The
    // lambda captures nothing, so the coroutine does not depend on the lambda object, which is
    // gone when start_proxy returns.
    auto serve = [](tcp::acceptor listener, std::shared_ptr<const PreviewProxy> proxy) -> asio::awaitable<void> {
      co_await serve_preview_connections(listener, std::move(proxy));
    };
    // The task is kept so that the proxy runs on after this function returns and TearDown can drop
    // it at the right moment.
    proxies.push_back(base::spawn(executor, serve(std::move(listener), std::move(proxy))));
    return port;
  }
  std::string at(std::uint16_t port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  // Members are built in the order of declaration and destroyed in reverse, so the language is set
  // before the far computer and the rig exist and restored after they are gone. Several tests
  // compare English texts.
  daemon::testing::ScopedEnv language{"CORVANEL_LANG", "en"};
  corvanel::testing::RelayStandin relay{
      corvanel::testing::RelayStandinOptions{.host_token = kHostToken, .dial_token = kDialToken}};
  FarComputer far;
  OpenRig open;
  // remote_open is handed this channel and page_session then reads the same one, so both must
  // share a single object.
  std::shared_ptr<PageChannel> bytes = std::make_shared<PageChannel>();
  std::shared_ptr<PageChannel> route = std::make_shared<PageChannel>();
  // Empty until SetUp has a session whose hello succeeded; there is nothing to build it from
  // earlier.
  std::optional<net::Session> page;
  std::shared_ptr<RemoteSession> session;
  // "/late" answers long after any head limit the tests set.
  WebStandin web{std::chrono::seconds(30)};
  std::vector<base::Task> proxies;
};

// Breaks off right where the port belongs. expect_hardened appends the port of the proxy under
// test, so the policy is checked to allow WebSocket connections to that very proxy.
const std::string kPolicyStart = "default-src 'self' data: blob: 'unsafe-inline' 'unsafe-eval'; connect-src 'self' ws://127.0.0.1:";

void expect_hardened(const CurlAnswer& answer, std::uint16_t proxy_port) {
  EXPECT_EQ(answer.header("content-security-policy"),
            kPolicyStart + std::to_string(proxy_port) +
                "; base-uri 'self'; form-action 'self'; frame-ancestors 'none'; object-src 'none'")
      << answer.head;
  EXPECT_EQ(answer.header("permissions-policy"), "camera=(), microphone=(), geolocation=(), display-capture=()");
  EXPECT_EQ(answer.header("referrer-policy"), "no-referrer");
  // Alt-Svc can send a browser to another host or port for later requests, which would lead the
  // window around the proxy.
  EXPECT_EQ(answer.header("alt-svc"), std::nullopt);
}

TEST_F(PreviewProxyTest, TheWindowsRequestsReachTheFarServerAsLocalhostWithoutTheTokenAndComeBackHardened) {
  std::uint16_t port = start_proxy(web.port());
  CurlAnswer answer = curl({"-A", kAgent, at(port, "/page")});
  ASSERT_EQ(answer.status, 200) << answer.head;
  EXPECT_EQ(answer.body, "<title>far page</title>/page");
  EXPECT_EQ(answer.header("x-served"), "yes");
  expect_hardened(answer, port);

  // Two requests on one connection, the second with the window's origin:
  // each goes on a stream of its own.
  CurlAnswer second = curl({"-A", kAgent, at(port, "/page"), "-H", "Origin: http://127.0.0.1:" + std::to_string(port),
                            at(port, "/other")});
  ASSERT_EQ(second.status, 200) << second.head;
  EXPECT_EQ(second.body, "<title>far page</title>/other");
  // One request from the first curl and two from the second make three. This has to be an ASSERT
  // because the third head is read by index below.
  ASSERT_EQ(web.heads().size(), 3u);
  const std::string far_host = "localhost:" + std::to_string(web.port());
  for (const auto& head : web.heads()) {
    // The line end belongs to the search: the agent must stop right after the plain name, so a
    // slash left behind by cutting the token would fail as well.
    EXPECT_NE(head.find("User-Agent: Mozilla/5.0 CorvanelPreview\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Host: " + far_host + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find(kToken), std::string::npos) << head;
    // Taken over the whole head, this also covers the Origin header, which curl sent with the
    // proxy's own address.
    EXPECT_EQ(head.find("127.0.0.1"), std::string::npos) << head;
  }
  EXPECT_NE(web.heads()[2].find("Origin: http://" + far_host + "\r\n"), std::string::npos) << web.heads()[2];
}

TEST_F(PreviewProxyTest, RequestsThatDoNotComeFromThePreviewWindowGet403WithoutTheHardening) {
  std::uint16_t port = start_proxy(web.port());
  const std::string proxy_host = "127.0.0.1:" + std::to_string(port);
  // The real token ends in "f", so this one has the same length and differs in its last character
  // alone. A comparison that looks only at the length or the beginning would let it pass.
  std::string off_by_one = kAgent;
  off_by_one.back() = 'e';
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  // The rows go through the Host, the user agent, the Origin, request targets that are not a plain
  // path, a service worker's script, and upgrades to anything but websocket alone. The last row
  // shows that a list naming websocket next to another protocol is refused too.
  const std::vector<Case> cases = {
      {"localhost as host", {"-H", "Host: localhost:" + std::to_string(port)}},
      {"host without the port", {"-H", "Host: 127.0.0.1"}},
      {"host of the far server", {"-H", "Host: localhost:" + std::to_string(web.port())}},
      {"no host", {"-H", "Host:"}},
      {"no token", {"-A", "Mozilla/5.0 CorvanelPreview"}},
      {"no user agent", {"-H", "User-Agent:"}},
      {"token one character off", {"-A", off_by_one}},
      {"origin null", {"-H", "Origin: null"}},
      {"origin of another port", {"-H", "Origin: http://127.0.0.1:" + std::to_string(port + 1)}},
      {"origin localhost", {"-H", "Origin: http://localhost:" + std::to_string(port)}},
      {"CONNECT", {"-X", "CONNECT", "--request-target", proxy_host}},
      {"absolute form", {"--request-target", "http://" + proxy_host + "/page"}},
      {"asterisk form", {"-X", "OPTIONS", "--request-target", "*"}},
      {"service worker", {"-H", "Service-Worker: script"}},
      {"upgrade h2c", {"-H", "Connection: Upgrade", "-H", "Upgrade: h2c"}},
      {"websocket with another protocol", {"-H", "Connection: Upgrade", "-H", "Upgrade: websocket, h2c"}},
  };
  for (const auto& c : cases) {
    // The accepted agent comes first and the case's own arguments follow. Of two -A options curl
    // uses the later one, and a header given with nothing after its colon, such as "Host:", is
    // left out of the request.
    std::vector<std::string> args{"-A", kAgent};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(at(port, "/page"));
    CurlAnswer answer = curl(args);
    EXPECT_EQ(answer.status, 403) << c.name << "\n" << answer.head;
    EXPECT_EQ(answer.body, "") << c.name;
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(answer.header("cache-control"), "no-store") << c.name;
    for (const char* added : {"content-security-policy", "permissions-policy", "referrer-policy"})
      EXPECT_EQ(answer.header(added), std::nullopt) << c.name << ": " << added;
  }
  // A refusal has to happen before anything goes to the far computer. The text after << is only
  // evaluated when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(web.heads().empty()) << web.heads().front();
  // The word websocket passes in any case.
  CurlAnswer upgrade = curl({"-A", kAgent, "-H", "Connection: Upgrade", "-H", "Upgrade: WebSocket", at(port, "/page")});
  // The far server answers /page as usual and does not switch. Getting its 200 is enough to show
  // that the proxy let the upgrade request through.
  EXPECT_EQ(upgrade.status, 200) << upgrade.head;
}

TEST_F(PreviewProxyTest, RedirectsToTheTargetPortOnLoopbackTurnTowardsTheProxyAndNoOthers) {
  std::uint16_t port = start_proxy(web.port());
  const std::string target = std::to_string(web.port());
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string location;
    std::string expected;
  };
  // A location is turned only if it has the http scheme, a loopback host, the target's port and no
  // user info; path, query and fragment then stay as they are, with %2F still encoded. A bare
  // "/login" needs no change, since the window resolves it against the proxy's address. The rest
  // come back exactly as the far server sent them.
  const std::vector<Case> cases = {
      {"http://localhost:" + target + "/login", proxy + "/login"},
      {"http://127.0.0.1:" + target + "/login?next=%2Fa#top", proxy + "/login?next=%2Fa#top"},
      {"http://[::1]:" + target + "/a", proxy + "/a"},
      {"/login", "/login"},
      {"http://localhost:" + std::to_string(web.port() + 1) + "/login",
       "http://localhost:" + std::to_string(web.port() + 1) + "/login"},
      {"https://localhost:" + target + "/login", "https://localhost:" + target + "/login"},
      {"http://example.com:" + target + "/", "http://example.com:" + target + "/"},
      {"http://user@localhost:" + target + "/", "http://user@localhost:" + target + "/"},
  };
  for (const auto& c : cases) {
    CurlAnswer answer = curl({"-A", kAgent, "-H", "x-location: " + c.location, at(port, "/redirect")});
    EXPECT_EQ(answer.status, 302) << c.location;
    EXPECT_EQ(answer.header("location"), c.expected) << c.location;
    expect_hardened(answer, port);
  }
}

TEST_F(PreviewProxyTest, NothingListeningALateHeadOrAnUnaskedSwitchGive502WithTheHardening) {
  corvanel::testing::ClosedPort closed;
  std::uint16_t nobody = start_proxy(closed.port());
  // This local hides the function refused() for the rest of the test.
  CurlAnswer refused = curl({"-A", kAgent, at(nobody, "/page")});
  EXPECT_EQ(refused.status, 502) << refused.head;
  EXPECT_EQ(refused.body, "The page could not be opened.");
  EXPECT_EQ(refused.header("content-type"), "text/plain; charset=utf-8");
  expect_hardened(refused, nobody);

  std::uint16_t port = start_proxy(web.port(), PreviewLimits{.response_head = std::chrono::seconds(1)});
  auto started = std::chrono::steady_clock::now();
  CurlAnswer late = curl({"-A", kAgent, at(port, "/late")});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(late.status, 502) << late.head;
  expect_hardened(late, port);
  // The lower bound shows that the proxy does wait out its limit and does not give up at once for
  // some other reason.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10)) << "the late answer was waited for";
  // The request did arrive at the far server, which sets this 502 apart from the one above, where
  // no connection could be made.
  EXPECT_EQ(web.count("/late"), 1u);

  // This request carries no Upgrade header, so a switch of protocols in the answer has no
  // counterpart and must not be passed on to the window.
  CurlAnswer switched = curl({"-A", kAgent, at(port, "/switch")});
  EXPECT_EQ(switched.status, 502) << switched.head;
}

TEST_F(PreviewProxyTest, The65thConnectionIsClosedWithoutAnAnswerAndAFreedPlaceServesAgain) {
  std::uint16_t port = start_proxy(web.port());
  asio::io_context io;
  const tcp::endpoint proxy(asio::ip::make_address("127.0.0.1"), port);
  std::vector<tcp::socket> held;
  // These connections send nothing and simply occupy every place. connect returns once the kernel
  // has finished the handshake, possibly before the proxy accepts, but the extra connection still
  // queues behind all of them.
  for (std::size_t i = 0; i < kPreviewConnections; ++i) {
    held.emplace_back(io);
    held.back().connect(proxy);
  }
  tcp::socket extra(io);
  extra.connect(proxy);
  // A complete request that would be admitted, so the silence that follows is due to the full
  // house and not to a missing token, which would bring a 403.
  std::string request = "GET /page HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: " + kAgent +
                        "\r\n\r\n";
  asio::write(extra, asio::buffer(request));
  char byte;
  boost::system::error_code error;
  std::size_t got = asio::read(extra, asio::buffer(&byte, 1), error);
  EXPECT_EQ(got, 0u);
  // Both outcomes count as closed: a socket closed while received bytes are still unread commonly
  // makes the kernel send a reset in place of an orderly end.
  EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
  EXPECT_EQ(web.count("/page"), 0u);

  // The held ones are served in turn.
  asio::write(held.front(), asio::buffer(request));
  // The connection may stay open after the answer, so reading to its end could block. The closing
  // title tag lies in the body, and by then the status line has certainly arrived.
  boost::asio::streambuf answer;
  asio::read_until(held.front(), answer, "</title>");
  EXPECT_NE(std::string(asio::buffers_begin(answer.data()), asio::buffers_end(answer.data())).find("200 OK"),
            std::string::npos);
  // Destroying the socket closes it, but its place is free only once the proxy has noticed. The
  // request below is therefore repeated until it succeeds.
  held.pop_back();
  // Sooner than the held ones' own 20 s limit would free places.
  EXPECT_TRUE(eventually([&] { return curl({"-A", kAgent, at(port, "/page")}).status == 200; }, std::chrono::seconds(10)));
}

TEST_F(PreviewProxyTest, AWebSocketIsCarriedBothWays) {
  std::uint16_t port = start_proxy(web.port());
  asio::io_context io;
  boost::beast::websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  // The handshake is itself an ordinary request to the proxy. Without the agent and its token it
  // would be answered with 403.
  ws.set_option(boost::beast::websocket::stream_base::decorator(
      [](boost::beast::websocket::request_type& request) { request.set(boost::beast::http::field::user_agent, kAgent); }));
  ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  boost::beast::flat_buffer greeting;
  // The far server speaks first. This proves the direction towards the window before the client
  // has sent any message.
  ws.read(greeting);
  EXPECT_EQ(boost::beast::buffers_to_string(greeting.data()), "hello from far");
  // The second message is far too long to count on its passing in one read, so it has to be
  // carried in pieces and still come back complete and in order.
  for (const std::string& message : std::vector<std::string>{"ping", std::string(100000, 'x')}) {
    ws.write(asio::buffer(message));
    boost::beast::flat_buffer echo;
    ws.read(echo);
    EXPECT_EQ(boost::beast::buffers_to_string(echo.data()), message);
  }
  // close sends a close frame, waits for the one from the other side and throws on an error, so
  // the closing handshake has to make it through the proxy too.
  ws.close(boost::beast::websocket::close_code::normal);
  // The ASSERT also ensures that there is a head for front() to return.
  ASSERT_EQ(web.count("/ws"), 1u);
  EXPECT_EQ(web.heads().front().find(kToken), std::string::npos);
}

TEST_F(PreviewProxyTest, AHeadNotWholeWithin20SecondsEndsTheConnection) {
  std::uint16_t port = start_proxy(web.port());
  asio::io_context io;
  tcp::socket client(io);
  client.connect({asio::ip::make_address("127.0.0.1"), port});
  // The head breaks off in the Host line and the blank line never comes, so the proxy can neither
  // admit nor refuse the request.
  asio::write(client, asio::buffer(std::string("GET /page HTTP/1.1\r\nHost: 127.0.0.1")));
  // The clock starts after the connection and the write, when the proxy's own limit may already be
  // running. Hence the lower bound below is 19.5 seconds and not the full 20.
  auto started = std::chrono::steady_clock::now();
  char byte;
  boost::system::error_code error;
  std::size_t got = asio::read(client, asio::buffer(&byte, 1), error);
  auto took = std::chrono::steady_clock::now() - started;
  // No byte arrives before the end: a head that never became whole gets no error answer.
  EXPECT_EQ(got, 0u);
  EXPECT_GE(took, std::chrono::milliseconds(19500));
  // Wide enough for a slow machine, yet it still proves that the wait has an end.
  EXPECT_LT(took, std::chrono::seconds(40));
  EXPECT_TRUE(web.heads().empty());
}

TEST_F(PreviewProxyTest, TheOwnersSessionMayPreview) {
  // The counterpart is the viewer's session in the last test, for which the same call answers
  // false.
  EXPECT_TRUE(open.run(preview_allowed(*session)));
}

// The window system as previews see it: what was opened and closed.
class RecordingWindows final : public PreviewWindows {
 public:
  asio::awaitable<bool> window_visible(std::string label) override {
    // Holding a lock_guard inside a coroutine works here because nothing is awaited while it is
    // held. With a co_await under it, the body could resume on another thread, which may not
    // release the mutex.
    std::lock_guard lock(mutex_);
    co_return visible.count(label) != 0;
  }
  asio::awaitable<Result<void>> open_preview_window(PreviewWindowPlan plan) override {
    std::lock_guard lock(mutex_);
    // Plans stay in the order of opening, so a test finds the newest one with back().
    opened_.push_back(std::move(plan));
    co_return Result<void>{};
  }
  void close_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    closed_.emplace_back(label);
  }
  // Hands out a copy, since a reference would be read after the lock is released, while another
  // thread may be adding a plan. Callers in turn copy the plan they want out of that temporary.
  std::vector<PreviewWindowPlan> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  bool was_closed(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return std::find(closed_.begin(), closed_.end(), label) != closed_.end();
  }
  // "w-other" is visible, so its refusal further down must come from the pipe that is not its own.
  // "w-hidden" is absent, which is what its case needs.
  std::set<std::string> visible{kWindow, "w-other"};

 private:
  // Guards both lists, which the command bodies fill on the runtime while the test reads them from
  // its own thread. It is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<PreviewWindowPlan> opened_;
  std::vector<std::string> closed_;
};


// The command surface with the preview bodies, on the rig's runtime.
class PreviewCommands : public PreviewProxyTest {
 protected:
  // Makes a blocking call out of the command's callback: the answer fulfils a promise, and the
  // test thread waits for it.
  Answer call(const std::string& window, json::object args) {
    std::promise<Answer> answered;
    auto future = answered.get_future();
    Call c{.name = "preview_open",
           .payload = Payload(std::move(args)),
           .window = window,
           .channel = [](std::uint32_t) -> ChannelPtr { return nullptr; },
           .answer = [&](Answer a) { answered.set_value(std::move(a)); }};
    EXPECT_TRUE(commands.invoke_handler(std::move(c)));
    // A command that stays silent yields a failure that no test expects, so the comparison fails
    // with a readable text instead of hanging the run.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return Answer::failure("no answer");
    return future.get();
  }
  // The defaults describe the fixture's own session and web server, so a refusal case has to alter
  // only the part it is about.
  json::object open_args(const std::string& path, std::uint32_t pipe = 1) {
    return json::object{{"pipe", pipe}, {"host", far.host_id}, {"url", "http://localhost:" + std::to_string(web.port()) + path}};
  }

  daemon::testing::TempHome home;
  RecordingWindows preview_windows;
  Previews previews;
  // Previews opened by command take their limits from here and not from start_proxy. Ten minutes
  // for a request head keeps that limit from ending a connection before a test does.
  PreviewCommandBodies bodies{PreviewServices{.pipes = open.pipes,
                                              .previews = previews,
                                              .windows = preview_windows,
                                              .clock = open.clock,
                                              .runtime = open.rig.account.runtime.executor(),
                                              .limits = PreviewLimits{.header = std::chrono::minutes(10)}}};
  testing::NoWindows app_windows;
  Book book{home.root()};
  Pending pending;
  OneAtATime one;
  NoFolderJob start_job;
  testing::FixedAccountBodies account;
  testing::FixedHostBodies host;
  testing::FixedUpdateBodies updates;
  testing::FixedPairingBodies pairing;
  // Declared last because its context refers to the members above: they exist before it is built
  // and outlive it. There is no window thread here, so work meant for it runs at once on the
  // thread that hands it over.
  Commands commands{CommandContext{.runtime = open.rig.account.runtime.executor(),
                                   .on_window_thread = [](std::function<void()> fn) { fn(); },
                                   .windows = app_windows,
                                   .book = book,
                                   .pending = pending,
                                   .pipes = open.pipes,
                                   .one = one,
                                   .start_job = start_job,
                                   .account = account,
                                   .host = host,
                                   .previews = bodies,
                                   .updates = updates,
                                   .pairing = pairing}};
};

TEST_F(PreviewCommands, APreviewOpensItsWindowOnAProxyOfItsOwnAndEndsWithItsEntryOrTheSession) {
  ASSERT_EQ(call(kWindow, open_args("/page?x=1#top")), Answer::success());
  ASSERT_EQ(preview_windows.opened().size(), 1u);
  PreviewWindowPlan first = preview_windows.opened()[0];
  // "preview-" takes 8 characters and 32 hexadecimal digits follow, which makes the 40 checked
  // next. The search for a foreign character starts at index 8 to leave the prefix out.
  EXPECT_EQ(first.label.substr(0, 8), "preview-");
  EXPECT_EQ(first.label.size(), 40u);
  EXPECT_EQ(first.label.find_first_not_of("0123456789abcdef", 8), std::string::npos) << first.label;
  // The address carries the proxy's port, whereas the title below shows the port on the far
  // computer that the user asked for.
  EXPECT_EQ(first.url, "http://127.0.0.1:" + std::to_string(first.proxy_port) + "/page?x=1#top");
  EXPECT_EQ(first.title, "Corvanel · far-host · localhost:" + std::to_string(web.port()));
  EXPECT_EQ(first.user_agent.substr(0, 28), "Mozilla/5.0 CorvanelPreview/");
  // The fixed part up to and including the slash is 28 characters long, and a token of 32 brings
  // the total to 60.
  EXPECT_EQ(first.user_agent.size(), 60u);
  CurlAnswer page = curl({"-A", first.user_agent, at(first.proxy_port, "/page")});
  EXPECT_EQ(page.status, 200) << page.head;

  // A second preview of the same page: a label, a token and a port of its own.
  ASSERT_EQ(call(kWindow, open_args("/page")), Answer::success());
  ASSERT_EQ(preview_windows.opened().size(), 2u);
  PreviewWindowPlan second = preview_windows.opened()[1];
  EXPECT_NE(second.label, first.label);
  EXPECT_NE(second.user_agent, first.user_agent);
  EXPECT_NE(second.proxy_port, first.proxy_port);
  // A token is good only for the proxy it was made for: the first window's agent is turned away at
  // the second one's port.
  EXPECT_EQ(curl({"-A", first.user_agent, at(second.proxy_port, "/page")}).status, 403);
  EXPECT_EQ(previews.size(), 2u);

  // The preview window destroyed: its proxy stops and its port closes.
  previews.forget_preview(first.label);
  // forget_preview does not promise that the window is closed when it returns, so the closing is
  // waited for.
  EXPECT_TRUE(eventually([&] { return preview_windows.was_closed(first.label); }));
  // Checked once and without waiting: by the time the window is reported closed, the listener has
  // to be gone already.
  EXPECT_TRUE(refused(first.proxy_port));
  EXPECT_EQ(curl({"-A", second.user_agent, at(second.proxy_port, "/page")}).status, 200);

  // The window that opened it closes.
  close_window_previews(previews, preview_windows, kWindow);
  EXPECT_TRUE(preview_windows.was_closed(second.label));
  EXPECT_EQ(previews.size(), 0u);
  // Here it is the other way round: the windows are closed within the call above, and the port may
  // follow a little later.
  EXPECT_TRUE(eventually([&] { return refused(second.proxy_port); }));

  // The session's end closes the preview by itself.
  ASSERT_EQ(call(kWindow, open_args("/page")), Answer::success());
  PreviewWindowPlan third = preview_windows.opened().back();
  // Ends the session from the far side. TearDown stops the same computer again, so stop() has to
  // accept a second call.
  far.stop();
  EXPECT_TRUE(eventually([&] { return preview_windows.was_closed(third.label); }, std::chrono::seconds(60)));
  EXPECT_EQ(previews.size(), 0u);
  EXPECT_TRUE(refused(third.proxy_port));
}

// A connection to 127.0.0.1:port with nothing sent; -1 when refused.
int connect_to(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the descriptor out of the curl processes that popen starts. An inherited
  // copy would hold the connection open after it is closed here.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Whatever makes connect fail, the descriptor is closed before -1 is returned, so the caller has
  // nothing to clean up.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the connection was ended (an end or a reset) within the limit.
bool ended_within(int fd, std::chrono::milliseconds limit) {
  pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
  // poll gives 0 when the time runs out and -1 on an error, and both count as not ended. A hang-up
  // or a reset wakes it although only POLLIN was asked for.
  if (::poll(&watched, 1, int(limit.count())) != 1) return false;
  char byte;
  // recv gives 0 for an orderly end and -1 for a reset. A byte of data gives 1 and thus false,
  // since a connection that was answered has not been ended.
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// True when nothing holds the connection's far end: the proxy ended it, or
// it never had a far end. The kernel can complete a handshake for a
// listener that closes at that moment and then drop the connection without
// a word; only a byte sent on it brings the reset. A task of the proxy
// still holding it would read the byte as the start of a request head and
// wait for the rest, so it stays open and the check fails.
bool nothing_holds(int fd) {
  if (ended_within(fd, std::chrono::seconds(10))) return true;
  // Without MSG_NOSIGNAL, writing to a connection already reset would raise SIGPIPE and kill the
  // test program. A send that fails is itself proof that the connection is gone.
  if (::send(fd, "G", 1, MSG_NOSIGNAL) != 1) return true;
  return ended_within(fd, std::chrono::seconds(10));
}

// Connections that arrive just as the preview's entry goes, whether taken
// by the accept loop, waiting in its backlog or being served, are all
// ended at once: none is left open and unanswered. A request head never
// times out here (the fixture's limits), so only the stop can end them.
TEST_F(PreviewCommands, ConnectionsArrivingAsThePreviewStopsAreAllEnded) {
  // The outcome depends on timing, so the race is run many times, each round with a fresh preview
  // and a different moment for the stop.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(call(kWindow, open_args("/")), Answer::success());
    PreviewWindowPlan plan = preview_windows.opened().back();
    // Needs no lock: only the connecting thread adds to it, and the test reads it after the join.
    // made is atomic because it is read while that thread is still running.
    std::vector<int> connections;
    std::atomic<int> made{0};
    std::thread connecting([&] {
      for (int i = 0; i < 40; ++i) {
        int fd = connect_to(plan.proxy_port);
        // A failed connect means that the listener has gone, so further attempts in this round
        // would tell nothing.
        if (fd < 0) break;
        connections.push_back(fd);
        ++made;
      }
      // Set even when the loop broke off early. The wait below asks for at most 39, so it cannot
      // be left waiting on a thread that has already finished.
      made = 40;
    });
    // At another point of the connections in each round.
    const int at = (round * 7) % 40;
    // The points run 0, 7, 14, 21, 28, 35, 2, 9 and so on. As 7 and 40 share no factor, the 20
    // rounds stop the preview at 20 different points.
    EXPECT_TRUE(eventually([&] { return made >= at; }));
    previews.forget_preview(plan.label);
    // The preview was dropped while this thread could still be connecting, which is the race under
    // test. Only after the join is the list of connections complete.
    connecting.join();
    for (int fd : connections) {
      EXPECT_TRUE(nothing_holds(fd)) << "round " << round;
      ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return refused(plan.proxy_port); }));
  }
}

TEST_F(PreviewCommands, RefusalsAnswerTheirTextsAndLeaveNothingOpen) {
  // A local pipe of the window.
  auto executor = open.rig.account.runtime.executor();
  // The test keeps the second socket in scope, so the local pipe stays connected while the cases
  // run.
  asio::local::stream_protocol::socket ours(executor), theirs(executor);
  asio::local::connect_pair(ours, theirs);
  auto [reader, writer] = net::detail::split_stream(std::move(ours));
  // The pipe is registered with no computer, which is what makes it local. It is open and belongs
  // to the right window, so its case is refused for that reason alone.
  std::uint32_t local = *open.pipes.register_pipe(kWindow, std::nullopt, std::move(reader), std::move(writer),
                                                  std::make_shared<PageChannel>());
  struct Case {
    std::string name;
    std::string window;
    json::object args;
    std::string text;
  };
  json::object other_computer = open_args("/");
  other_computer["host"] = "other-host";
  // Whatever is wrong with the window, the pipe or the computer, the answer is the same
  // "disconnected", which does not tell the caller which of them failed. Unfit addresses get the
  // texts that check_preview_url gives.
  const std::vector<Case> cases = {
      {"another window's pipe", "w-other", open_args("/"), "disconnected"},
      {"another computer", kWindow, other_computer, "disconnected"},
      {"a pipe not open", kWindow, open_args("/", 99), "disconnected"},
      {"a local pipe", kWindow, open_args("/", local), "disconnected"},
      {"a window not shown", "w-hidden", open_args("/"), "disconnected"},
      {"https", kWindow, json::object{{"pipe", 1}, {"host", far.host_id}, {"url", "https://localhost:5173/"}},
       std::string(kNotLoopback)},
      {"not loopback", kWindow, json::object{{"pipe", 1}, {"host", far.host_id}, {"url", "http://192.0.2.1:5173/"}},
       std::string(kNotLoopback)},
      {"no address", kWindow, json::object{{"pipe", 1}, {"host", far.host_id}, {"url", ""}},
       std::string(kInvalidPreviewAddress)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.window, c.args), Answer::failure(json::string(c.text))) << c.name;
  }
  // Looked at once after all the cases: a single refusal that had opened a window or left an entry
  // behind would show here.
  EXPECT_TRUE(preview_windows.opened().empty());
  EXPECT_EQ(previews.size(), 0u);
  open.pipes.close_pipe(kWindow, local);
}

// A viewer of a team computer gets no preview: the hello says read-only,
// and the computer itself refuses the port stream to anyone who asks.
TEST(TeamViewerPreview, TheHelloSaysNoAndTheComputerResetsThePortStreamItself) {
  // This test has no fixture, so it sets the language itself, before the rig and the team computer
  // are built.
  daemon::testing::ScopedEnv language{"CORVANEL_LANG", "en"};
  OpenRig open;
  TeamComputer team;
  ASSERT_NO_FATAL_FAILURE(team.start(open.rig.account.standin));
  WebStandin web;
  open.rig.account.standin.set_code("ada@example.com", "111111");
  ASSERT_TRUE(open.run(desktop::sign_in(open.rig.account.account, "ada@example.com", "111111")));
  const std::string id = "team.team-1.m1.1.viewer." + std::string(kTeamHost);
  ASSERT_TRUE(open.run(open.rig.machines->save_machine_key(
      Machine{.id = id, .name = "Team / Far", .owner = open.rig.owner("ada@example.com")}, std::nullopt, std::nullopt)));
  open.rig.account.standin.add_team_computer(kTeamHost, {team.relay.url(), team.far.key, "dial", "Far"},
                                             {"team-1", "viewer", std::nullopt});
  auto bytes = std::make_shared<PageChannel>();
  auto opened = open.run(desktop::remote_open(open.reach, open.pipes, kWindow, id, bytes, std::make_shared<PageChannel>()));
  ASSERT_TRUE(opened) << opened.error().message;
  auto greeted = open.run(page_session(open.pipes, kWindow, opened->at("pipe").to_number<std::uint32_t>(),
                                       std::string(opened->at("hostKey").as_string()), *bytes, open.clock));
  ASSERT_TRUE(greeted.ok());
  std::shared_ptr<RemoteSession> session =
      open.pipes.pipe_for_preview(kWindow, id, opened->at("pipe").to_number<std::uint32_t>());
  // A viewer does get a working session. It is the preview alone that is denied, at each of the
  // three places tried below.
  ASSERT_NE(session, nullptr);

  EXPECT_FALSE(open.run(preview_allowed(*session)));
  Previews previews;
  RecordingWindows windows;
  PreviewCommandBodies bodies{PreviewServices{.pipes = open.pipes,
                                              .previews = previews,
                                              .windows = windows,
                                              .clock = open.clock,
                                              .runtime = open.rig.account.runtime.executor()}};
  // Called on the bodies directly, without the command surface. The pipe, the window and the
  // address are all in order, so the answer names the preview as unavailable and not the session
  // as disconnected.
  Answer refused = open.run(bodies.preview_open(kWindow, opened->at("pipe").to_number<std::uint32_t>(), id,
                                                "http://localhost:" + std::to_string(web.port()) + "/"));
  EXPECT_EQ(refused, Answer::failure(json::string(kPreviewUnavailable)));
  EXPECT_TRUE(windows.opened().empty());
  // Opens the port stream by hand, past the desktop's own check, so the refusal must come from the
  // far computer. The captures live in the lambda object, a temporary that lasts until open.run
  // has returned, and so outlives the coroutine using them.
  auto reset = open.run([&]() -> asio::awaitable<std::string> {
    std::string open_record = R"({"kind":"port","port":)" + std::to_string(web.port()) + "}";
    auto stream = co_await session->open_stream(text_bytes(open_record));
    // This text and "not reset" below are told apart in the failure message, so it shows which
    // step went differently. A missing event and an event of another kind both end as "not reset".
    if (!stream) co_return "not opened";
    auto event = co_await stream->stream_recv();
    auto* refused = event ? std::get_if<net::StreamReset>(&*event) : nullptr;
    co_return refused ? refused->reason : "not reset";
  }());
  EXPECT_EQ(reset, "not allowed by your team computer permission");
  // The reset came before any connection carried a request to the web server.
  EXPECT_TRUE(web.heads().empty());

  // The same order as in the fixture's TearDown, done by hand: the session's share first, then the
  // window's pipes, and the far computer last.
  session.reset();
  open.pipes.close_window_pipes(kWindow);
  team.far.stop();
}

}  // namespace
}  // namespace corvanel::desktop
