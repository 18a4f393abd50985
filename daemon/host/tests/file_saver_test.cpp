// Saves of one file from many threads at once: whatever order the blocking
// pool runs the writes in, the file ends with the bytes saved last.
#include "daemon/host/file_saver.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/tests/run_until_done.hpp"
#include "daemon/host/tests/home_fixture.hpp"

namespace corvanel::daemon {
namespace {

using testing::read_file;
using testing::TempHome;

void settle(const FileSaver& saver) {
  boost::asio::io_context io;
  base::testing::run_until_done(io, saver.settled());
}

class Saver : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(home.paths().home); }
  TempHome home;
};

TEST_F(Saver, AShortSaveAfterALongOneIsWhatStays) {
  // Written one job each, the long text would reach the disk last.
  FileSaver saver(home.file("state.json"), 0600);
  saver.save(std::string(32 << 20, 'x'));
  saver.save("short");
  settle(saver);
  EXPECT_EQ(read_file(home.file("state.json")), "short");
  EXPECT_EQ(testing::mode_of(home.file("state.json")), 0600u);
}

TEST_F(Saver, OfConcurrentSavesTheLastOneMadeStays) {
  FileSaver saver(home.file("state.json"), 0600);
  std::mutex order;
  std::string last;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Sizes that vary, so some writes take much longer than others.
        std::string bytes = std::to_string(t) + ":" + std::to_string(i) + std::string((i % 5) << 18, 'p');
        std::lock_guard lock(order);
        saver.save(bytes);
        last = std::move(bytes);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  settle(saver);
  EXPECT_EQ(read_file(home.file("state.json")), last);
}

TEST_F(Saver, SettledWaitsForTheWriteOfEverySaveBefore) {
  FileSaver saver(home.file("state.json"), 0600);
  for (int i = 0; i < 5; ++i) {
    std::string bytes = std::string(1 << 22, 'a' + i);
    saver.save(bytes);
    settle(saver);
    EXPECT_EQ(read_file(home.file("state.json")), bytes) << i;
  }
}

}  // namespace
}  // namespace corvanel::daemon
