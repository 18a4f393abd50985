#pragma once
// A device that reaches the real daemon through `corvaneld stdio`: it reads
// the greeting, shakes hands with the computer key the greeting names and
// starts its session. The test target defines CORVANELD_PATH.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <optional>
#include <string>

#include "base/process.hpp"
#include "core/hex.hpp"
#include "daemon/serving/tests/device_fixture.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/tests/run_async.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::daemon::testing {

namespace asio = boost::asio;
namespace json = boost::json;

// The greeting line, read a byte at a time so nothing after it is taken.
inline asio::awaitable<std::string> greeting_line(net::ByteReader& reader) {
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

// `corvaneld stdio` as a child, and a device that read its greeting and
// shook hands with the computer key the greeting named.
struct StdioDevice {
  std::optional<base::Child> child;
  std::optional<net::Session> session;
  // The pipes that are the child's standard input and output, as
  // /proc/<pid>/fd names them ("pipe:[inode]").
  std::string input_pipe, output_pipe;
};

inline std::string pipe_name(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  return "pipe:[" + std::to_string(status.st_ino) + "]";
}

inline asio::awaitable<StdioDevice> connect_through_stdio(const DaemonHome& home, base::Clock& clock) {
  StdioDevice out;
  base::ProcessSpec plan{.argv = {CORVANELD_PATH, "stdio"}, .env_mode = base::ProcessSpec::Replace};
  for (const std::string& entry : home.environment()) {
    auto equals = entry.find('=');
    plan.env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  auto executor = co_await asio::this_coro::executor;
  auto child = base::Child::start(executor, plan, base::ChildPipes{true, true, false});
  EXPECT_TRUE(child.ok());
  if (!child) co_return out;
  out.child.emplace(std::move(*child));
  out.input_pipe = pipe_name(out.child->stdin_pipe().native_handle());
  out.output_pipe = pipe_name(out.child->stdout_pipe().native_handle());
  auto reader = std::move(net::detail::split_stream(std::move(out.child->stdout_pipe())).first);
  auto writer = std::move(net::detail::split_stream(std::move(out.child->stdin_pipe())).second);

  json::value greeting = json::parse(co_await greeting_line(*reader));
  EXPECT_EQ(greeting.at("corvanel"), 1);
  auto host_key = hex::decode(std::string(greeting.at("hostKey").as_string()));
  EXPECT_TRUE(host_key && host_key->size() == 32);
  if (!host_key || host_key->size() != 32) co_return out;
  Key computer{};
  std::copy(host_key->begin(), host_key->end(), computer.begin());
  out.session = co_await connect_device(std::move(reader), std::move(writer), computer, clock);
  EXPECT_TRUE(out.session.has_value());
  co_return out;
}

// Runs `corvaneld run` on the home, lets `body` talk to it as a device
// through `corvaneld stdio` (given the bridge and the daemon's pid), then
// stops the daemon, which must end cleanly.
inline void talk_through_stdio_bridge(const DaemonHome& home,
                                      std::function<asio::awaitable<void>(StdioDevice& device, pid_t daemon)> body,
                                      const std::vector<std::string>& daemon_env = {}) {
  auto daemon = home.start("daemon", {"run"}, daemon_env);
  ASSERT_TRUE(file_contains(home.output("daemon.err"), "corvaneld running; public key "));
  asio::io_context io;
  base::SystemClock clock;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    StdioDevice connected = co_await connect_through_stdio(home, clock);
    if (!connected.session) co_return;
    co_await body(connected, daemon->pid());
    connected.session->close_session();
    connected.child->kill();
  });
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(), 0);
}

// The same for a body that needs only the device's session.
inline void talk_through_stdio(const DaemonHome& home, std::function<asio::awaitable<void>(net::Session& device)> body,
                               const std::vector<std::string>& daemon_env = {}) {
  talk_through_stdio_bridge(
      home,
      [&body](StdioDevice& device, pid_t) -> asio::awaitable<void> { co_await body(*device.session); },
      daemon_env);
}

// What came on a control stream up to the answer to one request: the last
// `terms` event before it (null when none came) and the answer.
struct Answered {
  json::value terms;
  json::value answer;
};

inline asio::awaitable<Answered> send_and_answer(DeviceStream& control, int id, const json::object& request) {
  json::object sent = request;
  sent["id"] = id;
  co_await control.send(json::serialize(sent));
  Answered out;
  for (int message = 0; message < 100; ++message) {
    json::value next = co_await control.next_json();
    if (!next.is_object()) break;
    const json::object& fields = next.get_object();
    if (fields.contains("re")) {
      out.answer = std::move(next);
      break;
    }
    if (fields.contains("ev") && fields.at("ev") == "terms") out.terms = std::move(next);
  }
  co_return out;
}

// Polls `done` every 20 ms, for up to 30 seconds, without holding the thread.
inline asio::awaitable<bool> eventually_here(std::function<bool()> done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int polls = 0; polls < 1500 && !done(); ++polls) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return done();
}

}  // namespace corvanel::daemon::testing
