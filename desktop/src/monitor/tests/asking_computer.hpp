#pragma once
// Far computers for the monitor's tests over real daemons: corvaneld on a
// home of its own with the Claude Code stand-in first on its PATH, a
// terminal of it left asking a question, and the wait on a merged Seen.
// FAKE_CLAUDE_DIR names tests/support/claude.

#include <gtest/gtest.h>

#include <fstream>

#include <boost/asio/awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/blocking.hpp"
#include "base/clock.hpp"
#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "device/daemon_link.hpp"
#include "device/local_daemon_view.hpp"
#include "net/pieces.hpp"
#include "tests/support/daemon_process.hpp"

namespace corvanel::desktop::testing {

namespace asio = boost::asio;
namespace json = boost::json;
using daemon::testing::DaemonHome;
using daemon::testing::file_contains;
using daemon::testing::Process;
using device::AttentionTerm;
using device::Seen;
using namespace std::chrono_literals;

inline constexpr const char* kRunning = "corvaneld running; public key ";
inline const std::string kFakeClaude = FAKE_CLAUDE_DIR;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A computer with corvaneld running and the Claude Code stand-in first on its PATH.
struct Computer {
  DaemonHome home;
  std::filesystem::path root = home.home().parent_path();
  std::filesystem::path project = root / "project";
  std::unique_ptr<Process> daemon;
  Key key{};
  std::string host_id;
  std::string term;  // the id of its Claude Code terminal

  Computer() {
    std::filesystem::create_directories(project);
    std::ofstream(root / ".profile") << "PATH='" << kFakeClaude << "':\"$PATH\"\nexport PATH\n";
  }
  std::vector<std::string> env() const {
    return {"PATH=" + kFakeClaude + ":" + std::string(std::getenv("PATH")), "SHELL=/bin/sh",
            "CLAUDE_CONFIG_DIR=" + (root / "claude-config").string()};
  }
  // With a relay: its id there and the device that may come.
  void init(const std::string& relay, std::string id, const Key& device, const std::string& host_token) {
    host_id = std::move(id);
    auto done = home.run("init", {"init", "--relay", relay + "/", "--token", host_token, "--host-id", host_id});
    ASSERT_EQ(done.status, 0) << done.err;
    ASSERT_TRUE(daemon::add_device(daemon::HomePaths{home.home(), home.tmux_socket()}, "desktop", device));
  }
  void start() {
    daemon = home.start("daemon", {"run"}, env());
    ASSERT_TRUE(file_contains(home.output("daemon.err"), kRunning, 60s));
    std::string err = daemon::testing::read_file(home.output("daemon.err"));
    auto decoded = hex::decode(err.substr(err.find(kRunning) + std::string_view(kRunning).size(), 64));
    ASSERT_TRUE(decoded && decoded->size() == 32);
    std::copy(decoded->begin(), decoded->end(), key.begin());
  }
  void stop() {
    if (!daemon) return;
    daemon->signal(SIGCONT);
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(60s), 0);
    daemon.reset();
  }
  void type_line(const std::string& line) const {
    ASSERT_EQ(home.tmux({"send-keys", "-t", "=p-" + term + ":", "-l", line}), 0);
    ASSERT_EQ(home.tmux({"send-keys", "-t", "=p-" + term + ":", "Enter"}), 0);
  }
};

// One control stream of the test's own, to set a computer's terminal up.
class Control {
 public:
  explicit Control(net::SessionStream stream) : stream_(std::move(stream)) {}

  // The reply to `request` (its id set here), events passed over; null when the stream ends.
  asio::awaitable<json::value> request(json::object request) {
    request["id"] = ++id_;
    EXPECT_TRUE((co_await stream_.stream_send(bytes_of(json::serialize(request)))).ok());
    Bytes pieces;
    for (;;) {
      auto event = co_await stream_.stream_recv();
      auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
      if (data == nullptr) co_return nullptr;
      stream_.ack(data->bytes.size());
      auto whole = net::join_pieces(pieces, std::move(data->bytes));
      if (!whole) continue;
      json::value message = json::parse(std::string(whole->begin(), whole->end()));
      const json::value* re = message.as_object().if_contains("re");
      if (re && re->to_number<std::int64_t>() == id_) co_return message;
    }
  }

  // Lists until the terminal's state is `state`, for at most 60 s.
  asio::awaitable<bool> wait_state(const std::string& term, std::string state, base::Clock& clock) {
    auto end = clock.now() + 60s;
    while (clock.now() < end) {
      json::object list;
      list["op"] = "list";
      json::value listed = co_await request(std::move(list));
      if (listed.is_null()) co_return false;
      for (const auto& row : listed.at("data").as_array()) {
        if (row.at("id") == term.c_str() && row.at("status").at("state") == state.c_str()) co_return true;
      }
      co_await clock.sleep_for(50ms);
    }
    co_return false;
  }

 private:
  net::SessionStream stream_;
  std::int64_t id_ = 0;
};

// Creates the computer's Claude Code terminal over attach.sock and leaves it asking.
inline asio::awaitable<void> ask_on(Computer& computer, base::Clock& clock) {
  auto session = co_await device::connect_daemon(computer.home.home(), clock);
  EXPECT_TRUE(session.ok());
  if (!session.ok()) co_return;
  auto stream = co_await session->request_stream(bytes_of(R"({"kind":"control"})"));
  EXPECT_TRUE(stream.ok());
  if (!stream.ok()) co_return;
  Control control(std::move(*stream));
  // Built apart from the await: g++ 12 cannot keep an initializer list's texts in a coroutine frame.
  json::object create;
  create["op"] = "create";
  create["cwd"] = computer.project.string();
  create["agent"] = "claude";
  create["cols"] = 100;
  create["rows"] = 30;
  json::value created = co_await control.request(std::move(create));
  EXPECT_EQ(created.at("ok"), true) << created;
  if (created.at("ok") != true) co_return;
  computer.term = std::string(created.at("data").at("id").as_string());
  EXPECT_TRUE(co_await control.wait_state(computer.term, std::string("idle"), clock));
  auto type = [&computer] { computer.type_line("ask which database"); };
  co_await base::run_blocking(std::move(type));
  EXPECT_TRUE(co_await control.wait_state(computer.term, std::string("blocked"), clock));
  session->close_session();
}


// Waits until the merged value passes `wanted`; false when it did not within the limit.
template <class Wanted>
asio::awaitable<bool> wait_merged(base::WatchReceiver<Seen>& merged, base::Clock& clock, Wanted wanted,
                                  base::Clock::duration limit) {
  auto seen = [&]() -> asio::awaitable<bool> {
    for (;;) {
      if (wanted(merged.borrow())) co_return true;
      bool more = co_await merged.changed();
      if (!more) co_return false;
    }
  };
  std::optional<bool> in_time = co_await base::timeout(clock, limit, seen());
  co_return in_time.value_or(false);
}

inline std::string ids_of(const Seen& seen) {
  std::string out;
  for (const AttentionTerm& term : seen.attention) out += "[" + term.id + " | " + term.name + "]";
  return out;
}

}  // namespace corvanel::desktop::testing
