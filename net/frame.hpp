#pragma once
// Length-prefixed framing of a byte stream: each message is a u32
// big-endian length followed by that many bytes, at most 71680 of them.
// The reader and writer keep their progress in themselves, so a cancelled
// read or write goes on where it stopped. The reader takes the stream in
// large chunks and cuts frames from them, so it may hold bytes past the
// frame it returned: whoever goes on reading the stream takes the reader too.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/bytes.hpp"
#include "net/byte_stream.hpp"
#include "net/carrier.hpp"
#include "net/frame_cutter.hpp"

namespace corvanel::net {

// A sender may queue this much before ready() writes the batch out.
inline constexpr std::size_t kWriteBatch = 286720;

class FrameReader {
 public:
  explicit FrameReader(ByteReader& stream) : stream_(&stream) {}

  // A message, the end of the stream (also when it ends inside a header),
  // or an error text (also when it ends inside a message).
  boost::asio::awaitable<Received> read_frame();

 private:
  ByteReader* stream_;
  FrameCutter frames_;
};

// Writes the rest of `buffer` from `position`; the position follows every
// write, so a cancelled call can be repeated. Empties both when done.
boost::asio::awaitable<Result<void>> write_all_bytes(ByteWriter& stream, Bytes& buffer,
                                                     std::size_t& position);

class FramedWriter {
 public:
  explicit FramedWriter(ByteWriter& stream) : stream_(stream) {}

  // Appends the frame to the batch; nothing is written yet.
  Result<void> send(ByteView message);
  // The same, keeping a large message in its own buffer: it is written from
  // there, gathered with the batch around it, rather than copied into it.
  Result<void> send(Bytes message);
  // Writes the batch out only when it holds more than kWriteBatch bytes.
  boost::asio::awaitable<Result<void>> ready();
  boost::asio::awaitable<Result<void>> flush();

 private:
  struct Part {
    Bytes bytes;
    bool batch;  // frames copied together, as against one message kept whole
  };
  void append(ByteView bytes);

  ByteWriter& stream_;
  // What is queued and not yet written, in order; `position_` bytes of the
  // first part are written.
  std::deque<Part> parts_;
  std::size_t position_ = 0;
  std::size_t unwritten_ = 0;
  // A written batch's buffer, kept for the next batch.
  Bytes spare_;
};

// The carrier of a byte stream: frames in, frames out.
Carrier framed_carrier(std::unique_ptr<ByteReader> reader, std::unique_ptr<ByteWriter> writer);
// The same, going on with `frames`, which has been reading from `reader`.
Carrier framed_carrier(std::unique_ptr<ByteReader> reader, FrameReader frames,
                       std::unique_ptr<ByteWriter> writer);

}  // namespace corvanel::net
