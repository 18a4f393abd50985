// The relay-standin program as the web client's tests drive it: a child
// process whose URL is its first line, a real corvaneld registered with it,
// its commands on standard input, and a restart on the same port.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <functional>
#include <regex>

#include "base/unique_fd.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace websocket = beast::websocket;
using daemon::testing::DaemonHome;
using daemon::testing::Process;
using daemon::testing::read_file;
using asio::ip::tcp;

constexpr const char* kHostToken = "host-secret";
constexpr const char* kDialToken = "dial-secret";

// Takes only lines ended by a newline; a tail without one is dropped. A file still being written
// can thus be read at any moment: "a\nb" gives just "a" until the rest of the second line arrives.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// One run of relay-standin; standard input is a FIFO the test writes commands to.
class StandinProgram {
 public:
  // `name` must be new within `home`, since it names the run's three files and mkfifo fails on a
  // path that exists.
  StandinProgram(const DaemonHome& home, const std::string& name, std::vector<std::string> args)
      : out_(home.output(name + ".out")), err_(home.output(name + ".err")) {
    std::filesystem::path in = home.output(name + ".in");
    EXPECT_EQ(::mkfifo(in.c_str(), 0600), 0);
    // Read and write: opening does not wait for the reader, and the child's
    // open finds a writer.
    commands_.reset(::open(in.c_str(), O_RDWR | O_CLOEXEC));
    // The program's path goes in front as its argument zero, so callers pass options only.
    args.insert(args.begin(), RELAY_STANDIN_PATH);
    process_ = std::make_unique<Process>(args, home.environment(), out_, err_, in);
  }

  // Its first line; empty when none came.
  std::string url() {
    // The expectation does not return on failure, so an output without a whole line still reaches
    // the check for empty below, which keeps front() off an empty vector.
    EXPECT_TRUE(daemon::testing::file_contains(out_, "\n")) << err();
    auto lines = lines_of(read_file(out_));
    return lines.empty() ? "" : lines.front();
  }

  // The newline ends the command. ASSERT_EQ leaves only this method when the write falls short;
  // the calling test goes on.
  void send(const std::string& line) {
    std::string bytes = line + "\n";
    ASSERT_EQ(::write(commands_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The line `state` prints, parsed.
  json::value state() {
    // Counted before the command goes out, so the answer is the line at index `before`. With only
    // the URL printed, `before` is 1 and the answer is lines[1]. This holds for one request at a
    // time.
    std::size_t before = lines_of(read_file(out_)).size();
    send("state");
    auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      auto lines = lines_of(read_file(out_));
      if (lines.size() > before) return json::parse(lines[before]);
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "no state line; " << err();
        return nullptr;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // Asks for the state until `condition` holds of it; false when 30 s passed first.
  bool state_until(const std::function<bool(const json::value&)>& condition) {
    // The deadline is looked at only after the condition failed, so the condition is tried at
    // least once. A state() that waits out its own 20 s can carry the call past 30 s.
    auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      json::value now = state();
      if (condition(now)) return true;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "last state " << json::serialize(now);
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Lets the child read end of file: O_CLOEXEC kept it from inheriting this writing end. No send
  // may follow.
  void end_input() { commands_.reset(); }
  std::optional<int> wait() { return process_->wait(); }
  std::string err() const { return read_file(err_); }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  // Held open between commands. Opened and closed for each one, it would give the child end of
  // file after the first.
  base::UniqueFd commands_;
  // Made in the constructor's body, because the FIFO has to exist before the child is started on
  // it.
  std::unique_ptr<Process> process_;
};

// corvaneld initialised for `url` as host h1 and running.
std::unique_ptr<Process> run_daemon(const DaemonHome& home, const std::string& url) {
  // `init` runs to its end before the daemon starts. A failed init is reported with its error
  // output, but the daemon is started all the same.
  auto init = home.run("init", {"init", "--relay", url, "--token", kHostToken, "--dial-token", kDialToken,
                                "--host-id", "h1"});
  EXPECT_EQ(init.status, 0) << init.err;
  return home.start("daemon", {"run"});
}

// Compares the whole array, so a further host or another order does not match.
bool hosts_are(const json::value& state, const json::array& hosts) { return state.at("hosts") == hosts; }

std::uint16_t port_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  return parsed ? parsed->port_number() : 0;
}

TEST(RelayStandinProgram, ServesARealComputerAndTakesItsCommands) {
  DaemonHome home;
  StandinProgram relay(home, "relay", {"--port", "0", "--host-token", kHostToken, "--dial-token", kDialToken});
  std::string url = relay.url();
  // The port may not begin with 0, so the program has to print the port it was given by the
  // system, not the 0 it was asked for.
  ASSERT_TRUE(std::regex_match(url, std::regex("ws://127\\.0\\.0\\.1:[1-9][0-9]*"))) << url;
  EXPECT_EQ(relay.state(), json::parse(R"({"hosts":[],"registrations":[],"dials":[],"pending":0,"pairs":0,)"
                                       R"("refusals":0})"));

  auto daemon = run_daemon(home, url);
  ASSERT_TRUE(relay.state_until([](const json::value& s) { return hosts_are(s, {"h1"}); }));

  // A browser's dial: the token as the subprotocol, selected in the answer,
  // and paired with the computer.
  asio::io_context io;
  websocket::stream<tcp::socket> device(io);
  device.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_of(url)));
  device.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(http::field::sec_websocket_protocol, std::string("corvanel.token.") + kDialToken);
  }));
  websocket::response_type answer;
  // This overload throws when the upgrade is refused, which ends the test here.
  device.handshake(answer, "127.0.0.1", "/v1/dial?host=h1");
  EXPECT_EQ(answer[http::field::sec_websocket_protocol], std::string("corvanel.token.") + kDialToken);
  beast::flat_buffer ready;
  device.read(ready);
  EXPECT_EQ(json::parse(beast::buffers_to_string(ready.cdata())), json::parse(R"({"t":"ready","conn":"c1"})"));
  ASSERT_TRUE(relay.state_until([](const json::value& s) {
    return s.at("dials") == json::array{"c1"} && s.at("pairs") == 1 && s.at("pending") == 0;
  }));

  // The first word is the connection, the second the close code, and all the rest, spaces
  // included, the reason: 4001 and "not this one".
  relay.send("close-pair c1 4001 not this one");
  beast::flat_buffer rest;
  boost::system::error_code ec;
  device.read(rest, ec);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(device.reason().code, 4001);
  const auto& why = device.reason().reason;
  EXPECT_EQ(std::string(why.data(), why.size()), "not this one");
  ASSERT_TRUE(relay.state_until([](const json::value& s) { return s.at("pairs") == 0; }));

  relay.send("drop-host h1");
  EXPECT_TRUE(daemon::testing::file_contains(home.output("daemon.err"), "lost the relay connection"));
  // The computer comes back on its own.
  EXPECT_TRUE(relay.state_until([](const json::value& s) {
    // `registrations` keeps every registration while `hosts` lists those connected now. `hosts`
    // alone would also match before the drop took effect; the second h1 is what shows the return.
    return s.at("registrations") == json::array{"h1", "h1"} && hosts_are(s, {"h1"});
  }));

  // An unknown command is reported on standard error and does not end the program: `quit` is still
  // read and the exit status is 0.
  relay.send("no-such-command");
  relay.send("quit");
  EXPECT_EQ(relay.wait(), 0);
  EXPECT_NE(relay.err().find("cannot read the command \"no-such-command\""), std::string::npos) << relay.err();
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

TEST(RelayStandinProgram, RestartsOnItsPortAtOnceAndTheComputerReturns) {
  DaemonHome home;
  std::vector<std::string> tokens = {"--host-token", kHostToken, "--dial-token", kDialToken};
  auto first = std::make_unique<StandinProgram>(home, "first", tokens);
  std::string url = first->url();
  std::string port = std::to_string(port_of(url));
  auto daemon = run_daemon(home, url);
  ASSERT_TRUE(first->state_until([](const json::value& s) { return hosts_are(s, {"h1"}); }));

  // Taken while it runs: said, not another port.
  std::vector<std::string> again = {"--port", port};
  // The same tokens again, because the daemon was initialised with them once and has to register
  // with the later run unchanged.
  again.insert(again.end(), tokens.begin(), tokens.end());
  StandinProgram taken(home, "taken", again);
  // Status 1 stands for a port it cannot have, 2 for arguments it cannot read. Waiting first makes
  // sure the error text is complete.
  EXPECT_EQ(taken.wait(), 1);
  EXPECT_EQ(taken.err(), "relay-standin: cannot listen on port " + port + ": Address already in use\n");

  // It ends with the computer's link open, which leaves that link in TIME_WAIT on the port.
  first->send("quit");
  EXPECT_EQ(first->wait(), 0);
  StandinProgram second(home, "second", again);
  // The daemon only knows the first URL, so it can come back only if this run has the very same
  // one.
  ASSERT_EQ(second.url(), url) << second.err();
  EXPECT_TRUE(second.state_until([](const json::value& s) { return hosts_are(s, {"h1"}); }));

  // End of input stops the program as `quit` does, also with status 0.
  second.end_input();
  EXPECT_EQ(second.wait(), 0);
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

TEST(RelayStandinProgram, RefusesArgumentsItCannotRead) {
  // A missing value, no number, one past the largest port 65535, a negative number, an unknown
  // option, and a token option without its token.
  const std::vector<std::vector<std::string>> cases = {
      {"--port"}, {"--port", "x"}, {"--port", "65536"}, {"--port", "-1"}, {"--tls", "1"}, {"--dial-token"},
  };
  DaemonHome home;
  int run = 0;
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    // The counter gives each run its own files, bad0 to bad5, as all of them share one home.
    StandinProgram relay(home, "bad" + std::to_string(run++), args);
    EXPECT_EQ(relay.wait(), 2);
    EXPECT_EQ(relay.err(), "usage: relay-standin [--port N] [--host-token TOKEN] [--dial-token TOKEN]\n");
  }
}

}  // namespace
}  // namespace corvanel::testing
