#pragma once
// The two halves of a byte stream as the framing sees them: a reader that
// fills a buffer and a writer that takes some bytes. Sockets, standard input
// and output and the streams of a peer-to-peer connection all come in
// through these, so the framing is written once.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.hpp"
#include "core/bytes.hpp"

namespace corvanel::net {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads at least one byte into `into`; 0 means the stream has ended.
  // A cancelled read takes nothing from the stream.
  virtual boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes some of `bytes`, giving how many were taken; 0 means the other
  // side takes nothing more.
  virtual boost::asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) = 0;
  // The same for the parts in their order, as one write where the stream
  // can gather; here, some of the first part that is not empty.
  virtual boost::asio::awaitable<Result<std::size_t>> write_parts(std::span<const ByteView> parts) {
    for (ByteView part : parts) {
      if (!part.empty()) return write_some(part);
    }
    return write_some(ByteView());
  }
};

}  // namespace corvanel::net
