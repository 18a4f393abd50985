// The daemon looks for tmux on PATH and then beside its own program, where the
// desktop puts the copy it carries. The build's bin/ holds such a copy, so this
// test is built into a folder of its own that has none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "daemon/terminals/registry.hpp"
#include "daemon/terminals/session_error.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"

namespace corvanel::daemon::testing {
namespace {

namespace fs = std::filesystem;

class NoTmux : public ::testing::Test {
 protected:
  NoTmux() {
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    setenv("PATH", home.folder("empty").c_str(), 1);
  }
  ~NoTmux() override { setenv("PATH", saved_.c_str(), 1); }

  RegistryHome home;
  std::string saved_;
};

TEST_F(NoTmux, StartStopsWithTheInstallHintAndWritesNothing) {
  auto opened = home.open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(display_session_error(opened.error()), "tmux not found; install it first (macOS: brew install tmux)");
  EXPECT_FALSE(fs::exists(home.home() / "tmux.conf"));
}

}  // namespace
}  // namespace corvanel::daemon::testing
