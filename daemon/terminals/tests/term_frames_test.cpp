#include "daemon/terminals/term_frames.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(FrameQueue, CutsContentIntoFramesOfAtMost4096Bytes) {
  int ready = 0;
  FrameQueue queue({[&] { ++ready; }, {}});
  queue.queue_bridge_frames(FrameKind::Output, filled(10000, 'x'));
  EXPECT_EQ(queue.output_bytes(), 10003u);
  EXPECT_EQ(queue.control_frames(), 0u);
  EXPECT_EQ(ready, 1);  // one wakeup for the batch
  queue.queue_bridge_frames(FrameKind::Replay, {});
  EXPECT_EQ(ready, 1);  // empty content makes no frame

  std::vector<std::size_t> lengths;
  while (auto frame = queue.pop_frame()) {
    EXPECT_EQ((*frame)[0], 1);
    lengths.push_back(frame->size());
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{4097, 4097, 1809}));
  EXPECT_EQ(queue.output_bytes(), 0u);
}

// Small pieces of output fill the queued output frame up, in order; a
// control frame between them starts a new one, and a taken frame is not
// touched again.
TEST(FrameQueue, OutputFillsTheLastQueuedOutputFrame) {
  FrameQueue queue;
  queue.queue_bridge_frames(FrameKind::Output, filled(4000, 'a'));
  queue.queue_bridge_frames(FrameKind::Output, filled(200, 'b'));
  queue.queue_bridge_frames(FrameKind::SizeNotice, size_notice({80, 24}, true));
  queue.queue_bridge_frames(FrameKind::Output, filled(3, 'c'));
  EXPECT_EQ(queue.output_bytes(), 4097u + 105u + 4u);
  Bytes first = *queue.pop_frame();
  EXPECT_EQ(first.size(), 4097u);
  EXPECT_EQ(text_of(first).substr(3999, 4), "aabb");
  EXPECT_EQ(text_of(*queue.pop_frame()), std::string("\x01") + std::string(104, 'b'));
  EXPECT_EQ((*queue.pop_frame())[0], 2);
  Bytes last = *queue.pop_frame();
  queue.queue_bridge_frames(FrameKind::Output, filled(2, 'd'));
  EXPECT_EQ(text_of(last), std::string("\x01") + "ccc");
  EXPECT_EQ(text_of(*queue.pop_frame()), std::string("\x01") + "dd");
  EXPECT_EQ(queue.output_bytes(), 0u);
}

TEST(FrameQueue, DrainedWakesWhenTheLastControlFrameIsTaken) {
  int drained = 0;
  FrameQueue queue({{}, [&] { ++drained; }});
  queue.queue_bridge_frames(FrameKind::SizeNotice, size_notice({80, 24}, true));
  queue.queue_bridge_frames(FrameKind::Output, filled(10, 'o'));
  queue.queue_bridge_frames(FrameKind::Replay, filled(5000, 'r'));
  EXPECT_EQ(queue.control_frames(), 3u);

  EXPECT_EQ(text_of(*queue.pop_frame()), std::string("\x02") + R"({"cols":80,"mine":true,"rows":24})");
  EXPECT_EQ(queue.pop_frame()->size(), 11u);
  queue.pop_frame();
  EXPECT_EQ(drained, 0);
  queue.pop_frame();
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(queue.pop_frame(), std::nullopt);
  EXPECT_EQ(drained, 1);
}

TEST(FrameQueue, DroppingOutputKeepsControlFramesInOrder) {
  FrameQueue queue;
  queue.queue_bridge_frames(FrameKind::Output, filled(3, 'a'));
  queue.queue_bridge_frames(FrameKind::SizeNotice, size_notice({100, 30}, false));
  queue.queue_bridge_frames(FrameKind::Output, filled(3, 'b'));
  queue.queue_bridge_frames(FrameKind::Replay, filled(2, 'r'));
  EXPECT_TRUE(queue.drop_output_frames());
  EXPECT_EQ(queue.output_bytes(), 0u);
  EXPECT_EQ(text_of(*queue.pop_frame()), std::string("\x02") + R"({"cols":100,"mine":false,"rows":30})");
  EXPECT_EQ(*queue.pop_frame(), (Bytes{0, 'r', 'r'}));
  EXPECT_EQ(queue.pop_frame(), std::nullopt);

  queue.queue_bridge_frames(FrameKind::Output, filled(3, 'c'));
  EXPECT_FALSE(queue.drop_output_frames());
}

TEST(FrameQueue, ClearingEmptiesBothCounts) {
  FrameQueue queue;
  queue.queue_bridge_frames(FrameKind::Output, filled(9000, 'a'));
  queue.queue_bridge_frames(FrameKind::Replay, filled(9000, 'r'));
  queue.clear_frames();
  EXPECT_EQ(queue.output_bytes(), 0u);
  EXPECT_EQ(queue.control_frames(), 0u);
  EXPECT_EQ(queue.pop_frame(), std::nullopt);
}

TEST(FrameQueue, OutputLagsBeyondTwiceTheWindow) {
  FrameQueue queue;
  EXPECT_EQ(queue.window(), 81920u);
  queue.set_window(4097);
  queue.queue_bridge_frames(FrameKind::Output, filled(8192, 'a'));  // 8194 bytes with kind bytes
  EXPECT_FALSE(queue.output_lags());
  queue.queue_bridge_frames(FrameKind::Output, filled(1, 'a'));
  EXPECT_TRUE(queue.output_lags());
}

TEST(FrameQueue, ClosingWakesTheWriter) {
  int ready = 0;
  FrameQueue queue({[&] { ++ready; }, {}});
  EXPECT_FALSE(queue.closed());
  queue.close();
  EXPECT_TRUE(queue.closed());
  EXPECT_EQ(ready, 1);
}

}  // namespace
}  // namespace corvanel::daemon
