#pragma once
// The framing's reading side without the stream: bytes go into its buffer
// as they are read, and whole frames (a u32 big-endian length, then that
// many bytes, at most kMaxFrame) come out. Pure, so the reader of a peer's
// bytes is fuzzed apart from any socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace corvanel::net {

inline constexpr std::size_t kMaxFrame = 71680;

std::string over_limit_text(std::size_t length);

class FrameCutter {
 public:
  // The next whole frame; nothing while it is unfinished; the over-limit
  // error for a header that announces more than kMaxFrame (the header is
  // used up, so a caller that goes on reads what follows it).
  std::optional<Result<Bytes>> next();
  // Where the next read goes: room for at least one byte.
  std::span<std::uint8_t> room();
  // `count` bytes were read into room().
  void filled(std::size_t count);
  // Bytes read and not yet returned.
  std::size_t held() const { return end_ - start_; }

 private:
  // Bytes read but not yet returned are [start_, end_) of buffer_.
  Bytes buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace corvanel::net
