#pragma once
// What the tool's tests share: the real `corvanel` program run on a
// temporary home, and a bare listening socket that stands in for the daemon.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "daemon/host/local_socket.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::cli::testing {

using daemon::testing::read_file;
using daemon::testing::TempHome;
using daemon::testing::write_file;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

inline ToolRun run_tool(const TempHome& home, std::vector<std::string> args, std::string input = {}, Env env = {}) {
  base::ProcessSpec plan;
  plan.argv = {CORVANEL_TOOL};
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  plan.env = env;
  // The person's own home unless the case names another.
  bool named = std::any_of(env.begin(), env.end(), [](const auto& entry) { return entry.first == "CORVANEL_HOME"; });
  if (!named) plan.env.emplace_back("CORVANEL_HOME", home.paths().home.string());
  plan.stdin_bytes = std::move(input);
  plan.time_limit = std::chrono::seconds(60);
  auto output = base::run_process_blocking(plan);
  EXPECT_TRUE(output.ok());
  if (!output) return {};
  return {output->exit_code, output->stdout_bytes, output->stderr_bytes};
}

// A listening socket that nobody serves: connections succeed and wait in
// its queue, which is all the commands' daemon checks look at.
class StandInSocket {
 public:
  explicit StandInSocket(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    auto address = daemon::local_socket_address(path);
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(path.c_str());
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0 ||
        ::listen(fd_.get(), 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << path;
    }
  }

  // Accepts one connection and reads it to its end.
  std::string accept_and_read() const {
    int client = ::accept(fd_.get(), nullptr, nullptr);
    if (client < 0) return {};
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(client);
    return bytes;
  }

  // Whether a connection is waiting, without taking it.
  bool has_waiting(int timeout_ms = 0) const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }

 private:
  base::UniqueFd fd_;
};

inline void write_config(const TempHome& home, const std::string& json) {
  std::filesystem::create_directories(home.paths().home);
  write_file(home.file("config.json"), json);
}

inline const std::string kPersonalConfig =
    R"({"relay":"wss://relay.example/","host_id":"h1","host_token":"t","dial_token":"dial me"})";

}  // namespace corvanel::cli::testing
