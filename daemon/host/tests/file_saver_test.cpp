// Saves of one file from many threads at once: whatever order the blocking
// pool runs the writes in, the file ends with the bytes saved last.
#include "daemon/host/file_saver.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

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

TEST_F(Saver, BytesNumberedEarlierNeverReplaceBytesNumberedLater) {
  FileSaver saver(home.file("state.json"), 0600);
  boost::asio::io_context io;
  // Handed over in the reverse of their order, one after the other's write
  // and then both at once.
  std::uint64_t first = saver.next_number(), second = saver.next_number();
  EXPECT_TRUE(base::testing::run_until_done(io, saver.write(second, "second")).ok());
  EXPECT_TRUE(base::testing::run_until_done(io, saver.write(first, "first")).ok());
  EXPECT_EQ(read_file(home.file("state.json")), "second");

  std::uint64_t third = saver.next_number(), fourth = saver.next_number();
  std::vector<Result<void>> answers;
  auto hand_over = [&](std::uint64_t number, std::string bytes) -> boost::asio::awaitable<void> {
    answers.push_back(co_await saver.write(number, std::move(bytes)));
  };
  boost::asio::co_spawn(io, hand_over(fourth, std::string(8 << 20, '4')), boost::asio::detached);
  boost::asio::co_spawn(io, hand_over(third, "third"), boost::asio::detached);
  io.restart();
  io.run();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok() && answers[1].ok());
  EXPECT_EQ(read_file(home.file("state.json")), std::string(8 << 20, '4'));
}

TEST_F(Saver, AFailedWriteIsTheAnswerAndIsLoggedOnceUntilAWriteSucceeds) {
  FileSaver saver(home.file("state.json"), 0600);
  // Not even root can replace a folder that holds a file with a file.
  std::filesystem::create_directories(home.file("state.json") / "in-the-way");
  boost::asio::io_context io;
  testing::CapturedStderr captured;
  auto first = base::testing::run_until_done(io, saver.write(saver.next_number(), "a"));
  auto second = base::testing::run_until_done(io, saver.write(saver.next_number(), "b"));
  std::string logged = captured.text();
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  std::string prefix = "cannot write " + home.file("state.json").string() + ": ";
  EXPECT_EQ(first.error().message.rfind(prefix, 0), 0u) << first.error().message;
  EXPECT_EQ(logged.find(prefix), logged.rfind(prefix)) << logged;
  EXPECT_NE(logged.find(first.error().message), std::string::npos) << logged;

  std::filesystem::remove_all(home.file("state.json"));
  EXPECT_TRUE(base::testing::run_until_done(io, saver.write(saver.next_number(), "c")).ok());
  EXPECT_EQ(read_file(home.file("state.json")), "c");
}

}  // namespace
}  // namespace corvanel::daemon
