// The bridge's wait for a daemon that never comes up, on a manual clock:
// attempts every 200 ms, and the failure only after 40 seconds.
#include "daemon/app/stdio_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using namespace std::chrono_literals;

TEST(StdioBridge, GivesUpFortySecondsAfterTheStart) {
  testing::TempHome home;
  // A login shell that runs nothing: the daemon never comes up.
  const char* old_shell = std::getenv("SHELL");
  std::string saved = old_shell ? old_shell : "";
  ::setenv("SHELL", "/bin/true", 1);

  boost::asio::io_context io;
  base::ManualClock clock;
  std::optional<Result<void>> outcome;
  boost::asio::co_spawn(io, stdio_attach(home.paths(), clock),
                        [&](std::exception_ptr, Result<void> result) { outcome = std::move(result); });
  io.poll();
  for (int step = 0; step < 200 && !outcome; ++step) {
    clock.advance(200ms);
    io.poll();
  }
  EXPECT_FALSE(outcome) << "gave up within 40 seconds";
  for (int step = 0; step < 3 && !outcome; ++step) {
    clock.advance(200ms);
    io.poll();
  }
  if (old_shell) ::setenv("SHELL", saved.c_str(), 1);
  else ::unsetenv("SHELL");
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().message, "the daemon did not start; see " + log_file_path(home.paths()).string());
  EXPECT_TRUE(std::filesystem::exists(log_file_path(home.paths())));
}

}  // namespace
}  // namespace corvanel::daemon
