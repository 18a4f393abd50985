// A real device against the real daemon: `corvaneld run` on a temporary
// home, `corvaneld stdio` as the way in, and a device on this project's own
// session layer that reads the greeting, runs the handshake, opens a
// control stream and sends requests whole, in pieces and over the limit.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/process.hpp"
#include "core/hex.hpp"
#include "daemon/host/tests/daemon_process.hpp"
#include "daemon/serving/control.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::DaemonHome;
using testing::DeviceStream;
using testing::file_contains;
using testing::open_stream;

// The greeting line, read a byte at a time so nothing after it is taken.
asio::awaitable<std::string> greeting_line(net::ByteReader& reader) {
  std::string line;
  std::uint8_t byte = 0;
  while (line.size() < 4096) {
    auto got = co_await reader.read_some(std::span(&byte, 1));
    if (!got || *got == 0) break;
    if (byte == '\n') break;
    line.push_back(static_cast<char>(byte));
  }
  co_return line;
}

TEST(StdioDevice, GreetsShakesHandsAndServesTheControlStream) {
  DaemonHome home;
  auto daemon = home.start("daemon", {"run"});
  ASSERT_TRUE(file_contains(home.output("daemon.err"), "corvaneld running; public key "));

  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    base::ProcessSpec spec{.argv = {CORVANELD_PATH, "stdio"}, .env_mode = base::ProcessSpec::Replace};
    for (const std::string& entry : home.environment()) {
      auto equals = entry.find('=');
      spec.env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    auto child = base::Child::start(io.get_executor(), spec, base::ChildPipes{true, true, false});
    EXPECT_TRUE(child.ok());
    if (!child) co_return;
    auto reader = std::move(net::detail::split_stream(std::move(child->stdout_pipe())).first);
    auto writer = std::move(net::detail::split_stream(std::move(child->stdin_pipe())).second);

    json::value greeting = json::parse(co_await greeting_line(*reader));
    EXPECT_EQ(greeting.at("corvanel"), 1);
    auto host_key = hex::decode(std::string(greeting.at("hostKey").as_string()));
    EXPECT_TRUE(host_key && host_key->size() == 32);
    if (!host_key || host_key->size() != 32) co_return;
    Key computer{};
    std::copy(host_key->begin(), host_key->end(), computer.begin());

    auto device = co_await testing::connect_device(std::move(reader), std::move(writer), computer, clock);
    EXPECT_TRUE(device.has_value());
    if (!device) co_return;
    DeviceStream control = co_await open_stream(*device, R"({"kind":"control"})");

    co_await control.send(R"({"id":1,"op":"local"})");
    json::value answer = co_await control.next_json();
    EXPECT_EQ(answer.at("re"), 1);
    EXPECT_EQ(answer.at("ok"), true);
    EXPECT_EQ(answer.at("data").at("awake"), "off");
    // The status follows as an event to this computer's own client.
    EXPECT_EQ((co_await control.next_json()).at("ev"), "local");

    // The same request in pieces, carrying 30 000 bytes it does not need.
    std::string padded = R"({"id":2,"op":"local","text":")" + std::string(30000, 'p') + R"("})";
    co_await control.send_in_pieces(padded);
    EXPECT_EQ((co_await control.next_json()).at("re"), 2);

    // The dispatcher answers the rest: the hello, and unknown operations.
    co_await control.send(R"({"id":3,"op":"hello"})");
    json::value hello = co_await control.next_json();
    EXPECT_EQ(hello.at("re"), 3);
    EXPECT_EQ(hello.at("data").at("proto"), 1);
    EXPECT_EQ(hello.at("data").at("agents"), json::array{"shell"});
    EXPECT_FALSE(std::string(hello.at("data").at("host").as_string()).ends_with(".local"));
    co_await control.send(R"({"id":5,"op":"Hello"})");
    EXPECT_EQ(json::serialize(co_await control.next_json()), R"({"error":"unknown op","ok":false,"re":5})");

    std::string huge = R"({"id":4,"op":"local","text":")" + std::string(kMaxRequest, 'h') + R"("})";
    co_await control.send_in_pieces(huge);
    EXPECT_EQ(co_await control.reset_reason(), "control request exceeds 4 MiB");

    // The connection itself goes on.
    DeviceStream again = co_await open_stream(*device, R"({"kind":"control"})");
    co_await again.send(R"({"id":5,"op":"local"})");
    EXPECT_EQ((co_await again.next_json()).at("re"), 5);
    device->close_session();
    child->kill();
  });
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
  EXPECT_EQ(testing::read_file(home.output("daemon.err")).find("local connection failed"), std::string::npos);
}

}  // namespace
}  // namespace corvanel::daemon
