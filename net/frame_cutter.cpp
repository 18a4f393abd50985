#include "net/frame_cutter.hpp"

#include <cstring>
#include <utility>

namespace corvanel::net {

std::string over_limit_text(std::size_t length) {
  return "message of " + std::to_string(length) + " bytes is over the limit";
}

namespace {

// Large enough for the longest frame with its header, so a frame never waits
// for room in the buffer. Made on the first read and kept: a stream that
// carries a message at a time would otherwise make one per message.
constexpr std::size_t kReadBuffer = 131072;
static_assert(kReadBuffer >= kMaxFrame + 4);

}  // namespace

std::optional<Result<Bytes>> FrameCutter::next() {
  const std::size_t have = held();
  if (have < 4) return std::nullopt;
  const std::uint8_t* header = buffer_.data() + start_;
  std::size_t length = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                       (std::size_t{header[2]} << 8) | std::size_t{header[3]};
  if (length > kMaxFrame) {
    start_ += 4;
    return Result<Bytes>(fail(over_limit_text(length)));
  }
  if (have - 4 < length) return std::nullopt;
  Bytes frame(header + 4, header + 4 + length);
  start_ += 4 + length;
  if (start_ == end_) start_ = end_ = 0;
  return Result<Bytes>(std::move(frame));
}

std::span<std::uint8_t> FrameCutter::room() {
  if (buffer_.empty()) buffer_.resize(kReadBuffer);  // once: kept for every later message
  // Move the unfinished frame to the front when the rest may not fit behind it.
  if (start_ > 0 && buffer_.size() - start_ < kMaxFrame + 4) {
    const std::size_t have = held();
    std::memmove(buffer_.data(), buffer_.data() + start_, have);
    start_ = 0;
    end_ = have;
  }
  return std::span(buffer_).subspan(end_);
}

void FrameCutter::filled(std::size_t count) { end_ += count; }

}  // namespace corvanel::net
