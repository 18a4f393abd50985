// The answer the page gets about this computer's daemon.
#include <gtest/gtest.h>

#include "desktop/src/daemon/local_host.hpp"

namespace corvanel::desktop {
namespace {

TEST(LocalHost, TheKeyComesFirstThenWhetherTheDaemonRuns) {
  std::string key(64, 'a');
  EXPECT_EQ(serialize_local_host(LocalHost{key, true}), R"({"hostKey":")" + key + R"(","running":true})");
  EXPECT_EQ(serialize_local_host(LocalHost{}), R"({"hostKey":"","running":false})");
}

}  // namespace
}  // namespace corvanel::desktop
