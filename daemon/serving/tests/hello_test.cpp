// The way into a local connection through the real attach.sock listener:
// what is logged for a client that leaves at once, one that never says
// hello, and one whose hello is not a handshake; and the refusals of the
// routing loop, after which the connection goes on.
#include <gtest/gtest.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "daemon/host/local_listener.hpp"
#include "daemon/serving/tests/served_fixture.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
using testing::CapturedStderr;
using testing::DeviceStream;
using testing::open_stream;
using testing::Served;

class Hello : public ::testing::Test {
 protected:
  // Starts the listener on attach.sock in the temporary home.
  base::Task listen() {
    auto key = noise::StaticKey::from_private(served.keys().private_key).value();
    auto task = start_local_listener(io.get_executor(), path(),
                                     local_connection_server(served.host(), key, served.services(), clock), clock);
    return std::move(task).value();
  }

  std::filesystem::path path() const { return served.home().file("attach.sock"); }

  LocalStream connect() {
    LocalStream client(io);
    client.connect(asio::local::stream_protocol::endpoint(path().string()));
    return client;
  }

  void run_a_while() {
    for (int i = 0; i < 20; ++i) {
      io.run_for(std::chrono::milliseconds(5));
      io.restart();
    }
  }

  asio::io_context io;
  base::ManualClock clock;
  Served served{clock};
};

TEST_F(Hello, AClientThatLeavesAtOnceLeavesNoTrace) {
  CapturedStderr log;
  base::Task listener = listen();
  connect().close();
  run_a_while();
  EXPECT_EQ(log.text(), "");
}

// Twenty of them at once give one line: the others within the interval are
// only counted.
TEST_F(Hello, AClientWithoutHelloIsDroppedAfter15Seconds) {
  CapturedStderr log;
  base::Task listener = listen();
  std::vector<LocalStream> quiet;
  for (int i = 0; i < 20; ++i) quiet.push_back(connect());
  run_a_while();
  clock.advance(std::chrono::seconds(14));
  run_a_while();
  EXPECT_EQ(log.so_far(), "");
  clock.advance(std::chrono::seconds(1));
  run_a_while();
  EXPECT_EQ(log.text(), "local connection failed: timed out waiting for the client's hello\n");
  for (auto& client : quiet) {
    char byte;
    boost::system::error_code ended;
    EXPECT_EQ(client.read_some(asio::buffer(&byte, 1), ended), 0u);
    EXPECT_EQ(ended, asio::error::eof);
  }
}

// One limit from acceptance: a client that sends nothing, and one that
// sends one byte of its hello just before the limit, are both dropped at
// the limit, not the second one at twice it.
TEST_F(Hello, TheWholeHelloHasOneLimitFromAcceptance) {
  struct Case {
    const char* name;
    bool drips;
  };
  // What a read finds at once: would_block while the daemon holds on.
  auto read_now = [](LocalStream& client) {
    char byte;
    boost::system::error_code ec;
    client.read_some(asio::buffer(&byte, 1), ec);
    return ec;
  };
  base::Task listener = listen();
  for (const Case c : {Case{"nothing sent", false}, Case{"one byte before the limit", true}}) {
    LocalStream client = connect();
    client.non_blocking(true);
    run_a_while();
    clock.advance(kHelloLimit - std::chrono::seconds(1));
    run_a_while();
    if (c.drips) {
      const std::uint8_t first = 0;
      asio::write(client, asio::buffer(&first, 1));
      run_a_while();
    }
    EXPECT_EQ(read_now(client), asio::error::would_block) << c.name;
    clock.advance(std::chrono::seconds(1));
    run_a_while();
    EXPECT_EQ(read_now(client), asio::error::eof) << c.name;
  }
}

TEST_F(Hello, ABrokenHandshakeIsLogged) {
  CapturedStderr log;
  base::Task listener = listen();
  LocalStream client = connect();
  std::uint8_t frame[4 + 96] = {0, 0, 0, 96};
  for (std::size_t i = 4; i < sizeof frame; ++i) frame[i] = static_cast<std::uint8_t>(i);
  asio::write(client, asio::buffer(frame));
  run_a_while();
  EXPECT_EQ(log.text(), "local connection failed: noise: decrypt error\n");
}

TEST(Routing, RefusalsResetTheStreamAndTheConnectionGoesOn) {
  asio::io_context io;
  base::SystemClock clock;
  Served served(clock);
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    net::Session device = co_await served.local_device();
    struct Case {
      const char* open;
      const char* reason;
    };
    const Case cases[] = {
        {"not json", "bad open payload"},
        {R"({"term":"ab12cd34"})", "bad open payload"},
        {R"({"kind":"term","term":"ffff0000"})", "no such terminal"},
        {R"({"kind":"chat"})", "no such terminal"},
        {R"({"kind":"direct"})", "not turned on at this computer"},
        {R"({"kind":"telepathy"})", "unknown stream kind"},
        // A known terminal reaches its bridge, which cannot start the
        // fixture's tmux, a program of no name.
        {R"({"kind":"term","term":"ab12cd34"})", "cannot reach the terminal: cannot run : not found"},
        // Kinds whose bodies this computer does not have.
        {R"({"kind":"upload","name":"a.txt","size":3})", "unknown stream kind"},
    };
    for (const Case& c : cases) {
      DeviceStream stream = co_await open_stream(device, c.open);
      EXPECT_EQ(co_await stream.reset_reason(), c.reason) << c.open;
    }
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    co_await control.send(R"({"id":9,"op":"hello"})");
    EXPECT_EQ((co_await control.next_json()).at("re"), 9);
    device.close_session();
  });
}

}  // namespace
}  // namespace corvanel::daemon
