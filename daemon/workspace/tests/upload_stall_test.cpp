// An upload whose device goes quiet: after 30 seconds without a message the
// stream is reset and the partial file is gone; and the connection's slot of
// an upload is free by the time the device can see the upload end. Served on
// a manual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/semaphore.hpp"
#include "daemon/serving/hello.hpp"
#include "daemon/serving/tests/served_fixture.hpp"
#include "daemon/workspace/uploads.hpp"
#include "net/tests/run_async.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::DeviceStream;
using testing::Served;

// Uploads run through a served session between two connected ends, and the folder is watched from
// outside to see when a partial file appears and goes. The stall limit is measured on a manual
// clock that only the test moves, while the waiting for files and messages uses short real pauses.
// This helper counts the entries of the folder and gives 0 when it cannot be opened, as before the
// first upload has created it.
std::size_t entries_in(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

asio::awaitable<void> real_pause() {
  // A real timer and not the manual clock: it lets the other coroutines on the same io_context go
  // on while the test's time stands still.
  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
  co_await pause.async_wait(asio::use_awaitable);
}

TEST(UploadStream, AQuietDeviceStallsTheUploadAndNothingStays) {
  asio::io_context io;
  base::ManualClock clock;
  Served served(clock);
  fs::path folder = served.home().file("uploads");
  auto services = std::make_shared<ServingServices>();
  services->upload = [&clock, folder](OpenedStream opened) {
    // Name and size are taken out before the stream is moved away, and are passed on by value,
    // since opened ends with this call.
    std::string name = opened.open.name;
    std::uint64_t size = opened.open.size;
    return workspace::receive_upload(std::move(opened.stream), folder, std::move(name), size, clock);
  };
  // The detached task below writes here, so it is declared outside the coroutine and outlives it.
  std::optional<std::string> reason;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto pair = net::testing::connect_sessions(io, clock);
    auto executor = co_await asio::this_coro::executor;
    base::spawn(executor, serve_session(served.host(), std::move(pair.computer), ConnectionSetup{}, services, clock))
        .detach();
    // Ten bytes are announced and none are ever sent.
    auto opened = co_await pair.device.request_stream(testing::bytes_of(R"({"kind":"upload","name":"quiet.txt","size":10})"));
    EXPECT_TRUE(opened.ok());
    if (!opened) co_return;
    // The stream and the result go in as parameters and not as captures: a coroutine keeps its
    // parameters, but the captures would be gone with the temporary lambda at its first
    // suspension.
    base::spawn(executor, [](net::SessionStream stream, std::optional<std::string>& out) -> asio::awaitable<void> {
      out = co_await DeviceStream(std::move(stream)).reset_reason();
    }(std::move(*opened), reason)).detach();
    // The partial file shows that the upload has begun; moving the clock earlier could pass the
    // limit before anything waits on it. The loop gives up after 500 pauses of 20 ms, about 10
    // seconds.
    for (int i = 0; i < 500 && entries_in(folder) == 0; ++i) co_await real_pause();
    EXPECT_EQ(entries_in(folder), 1u);
    // The wait may start just after a step: a few steps of the limit each.
    for (int step = 0; step < 3 && !reason; ++step) {
      clock.advance(workspace::kUploadStall + std::chrono::seconds(1));
      for (int i = 0; i < 50 && !reason; ++i) co_await real_pause();
    }
    EXPECT_EQ(reason.value_or("no reset"), "the upload stalled");
    // The reset may be seen before the file is removed, so the folder is polled here too.
    for (int i = 0; i < 500 && entries_in(folder) != 0; ++i) co_await real_pause();
    EXPECT_EQ(entries_in(folder), 0u);
    pair.device.close_session();
  });
}

// What a raw upload stream brings until it ends: its answer, or its reset reason.
asio::awaitable<std::string> upload_end(net::SessionStream& stream) {
  std::string answer;
  for (;;) {
    auto event = co_await stream.stream_recv();
    // No further event means the stream is over, and what has arrived so far is the answer.
    if (!event) co_return answer;
    if (auto* reset = std::get_if<net::StreamReset>(&*event)) co_return "reset: " + reset->reason;
    auto* data = std::get_if<net::StreamData>(&*event);
    if (data == nullptr) co_return answer;
    stream.ack(data->bytes.size());
    answer += testing::text_of(data->bytes);
  }
}

TEST(UploadStream, TheSlotIsFreeOnceTheDeviceSeesTheEnd) {
  asio::io_context io;
  base::ManualClock clock;
  Served served(clock);
  fs::path folder = served.home().file("uploads");
  // With a single slot, one that an upload failed to give back makes the next try_acquire fail.
  auto slots = std::make_shared<base::Semaphore>(1);
  auto services = std::make_shared<ServingServices>();
  services->upload = [&clock, folder, slots](OpenedStream opened) {
    std::string name = opened.open.name;
    std::uint64_t size = opened.open.size;
    auto slot = slots->try_acquire();
    EXPECT_TRUE(slot.has_value());
    // The slot moves into the upload, which from then on decides when it is freed.
    return workspace::receive_upload(std::move(opened.stream), folder, std::move(name), size, clock, std::move(slot));
  };
  struct Case {
    std::string open;
    std::string sent;
    std::string end;  // a prefix of what the device sees
  };
  // 26214401 is 25 * 1048576 + 1, one byte over the limit. The third case sends 5 bytes after
  // announcing 3, and only the last one leaves a file behind.
  const Case cases[] = {
      {R"({"kind":"upload","name":"none","size":0})", "", "reset: the file is empty"},
      {R"({"kind":"upload","name":"big","size":26214401})", "", "reset: the file is larger than 25 MB"},
      {R"({"kind":"upload","name":"over","size":3})", "12345", "reset: more arrived than was announced"},
      {R"({"kind":"upload","name":"whole","size":5})", "hello", R"({"path":)"},
  };
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto pair = net::testing::connect_sessions(io, clock);
    auto executor = co_await asio::this_coro::executor;
    base::spawn(executor, serve_session(served.host(), std::move(pair.computer), ConnectionSetup{}, services, clock))
        .detach();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.open);
      auto opened = co_await pair.device.request_stream(testing::bytes_of(c.open));
      EXPECT_TRUE(opened.ok());
      if (!opened) co_return;
      if (!c.sent.empty()) (void)co_await opened->stream_send(testing::bytes_of(c.sent));
      std::string end = co_await upload_end(*opened);
      EXPECT_TRUE(end.starts_with(c.end)) << end;
      // There is no pause before this check: the slot has to be free already when the device
      // learns of the end, or its next upload could be turned away.
      EXPECT_EQ(slots->available(), 1u);
    }
    // Cut off: the slot is free once the partial file is gone.
    {
      // The inner block ends the stream's life: opened is destroyed at its closing brace, with one
      // byte of ten sent.
      auto opened = co_await pair.device.request_stream(testing::bytes_of(R"({"kind":"upload","name":"cut","size":10})"));
      EXPECT_TRUE(opened.ok());
      if (!opened) co_return;
      (void)co_await opened->stream_send(testing::bytes_of("x"));
      // Two entries are the finished file of the "whole" case and this partial one.
      for (int i = 0; i < 1500 && entries_in(folder) != 2; ++i) co_await real_pause();
      EXPECT_EQ(entries_in(folder), 2u);
    }
    // Only the partial file may go; the finished one stays, so the count returns to 1 and not to
    // 0.
    for (int i = 0; i < 1500 && entries_in(folder) != 1; ++i) co_await real_pause();
    EXPECT_EQ(entries_in(folder), 1u);
    EXPECT_EQ(slots->available(), 1u);
    pair.device.close_session();
  });
}

}  // namespace
}  // namespace corvanel::daemon
