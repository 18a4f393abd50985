#pragma once
// A temporary daemon home with its own tmux server name, the registry opened
// on it, and a way to run the registry's coroutines to their end. The tmux
// server (if a test started one) is killed when the fixture goes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "daemon/terminals/registry.hpp"
#include "daemon/terminals/tests/tmux_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::daemon::testing {

namespace fs = std::filesystem;

// Starts `work` on `io`; its value lands in `out` when it finishes.
template <class T>
void spawn_into(boost::asio::io_context& io, boost::asio::awaitable<T> work, std::optional<T>& out) {
  boost::asio::co_spawn(
      io,
      [&out, work = std::move(work)]() mutable -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(work));
      },
      [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
}

// Runs one coroutine on a fresh io_context until it has finished.
template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> value;
  spawn_into(io, std::move(work), value);
  io.run();
  return std::move(*value);
}

inline void run(boost::asio::awaitable<void> work) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(work), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  io.run();
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

using corvanel::testing::eventually;

// The terminal's fields; an empty record (and a failure) when it is unknown.
inline Term term_of(Sessions& registry, std::string_view id) {
  auto found = find_terminal(registry, id);
  if (!found) {
    ADD_FAILURE() << "no terminal " << id;
    return {};
  }
  return *found;
}

class RegistryHome {
 public:
  RegistryHome() {
    // Panes run a plain sh, whatever shell the person running the tests has.
    setenv("SHELL", "/bin/sh", 1);
    paths_.home = root_.path() / "home";
    paths_.tmux_socket = server_.socket();
  }
  ~RegistryHome() {
    registry_.reset();
    server_.tmux({"kill-server"});
  }
  RegistryHome(const RegistryHome&) = delete;
  RegistryHome& operator=(const RegistryHome&) = delete;

  const HomePaths& paths() const { return paths_; }
  const fs::path& home() const { return paths_.home; }
  // A folder outside the home for terminals to start in.
  fs::path folder(const std::string& name) const {
    fs::path path = root_.path() / name;
    fs::create_directories(path);
    return path;
  }
  // Runs tmux on the same private server, for looking from outside.
  std::string tmux(std::vector<std::string> args, int* status = nullptr) const { return server_.tmux(args, status); }
  bool has_session(const std::string& id) const {
    int status = -1;
    tmux({"has-session", "-t", "=p-" + id}, &status);
    return status == 0;
  }

  SessionResult<std::shared_ptr<Sessions>> open() { return open_sessions(paths_, clock_); }

  // The registry, opened on first use; the test fails when it cannot be.
  Sessions& registry() {
    if (!registry_) {
      auto opened = open();
      if (!opened) ADD_FAILURE() << display_session_error(opened.error());
      registry_ = std::move(*opened);
    }
    return *registry_;
  }

 private:
  TmuxServer server_;
  corvanel::testing::TempFolder root_{"corvanel-home"};
  HomePaths paths_;
  base::SystemClock clock_;
  std::shared_ptr<Sessions> registry_;
};

}  // namespace corvanel::daemon::testing
