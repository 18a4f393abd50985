#pragma once
// The responder's start of a direct link over a byte stream (the daemon's
// local socket, a desktop window's pipe): the peer's first Noise message
// read under a time limit, the admission rule asked, the handshake answered
// and the encrypted session started over the same stream.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/bytes.hpp"
#include "core/noise.hpp"
#include "core/noise_state.hpp"
#include "core/result.hpp"
#include "net/byte_stream.hpp"
#include "net/relay_error.hpp"
#include "net/session.hpp"

namespace corvanel::net {

inline constexpr std::chrono::seconds kHelloLimit{15};
inline constexpr const char* kClosedEarly = "closed before the handshake";
inline constexpr const char* kClientHello = "the client's hello";

// Takes the peer's static public key and its first message's payload.
using AdmitRule = std::function<bool(const Key& peer, ByteView payload)>;

// Errors: Timeout for "the client's hello", Net "closed before the
// handshake", Net with a read, write or handshake text, Rejected when the
// rule says no (and then nothing is written). The session runs as the
// responder, on `executor`, with times from `clock`. The hello must be whole
// by `deadline` (kHelloLimit from the call when none is given): a caller
// that has already waited for the first bytes passes the one deadline of
// the whole hello.
boost::asio::awaitable<Result<Session, RelayError>> answer_hello(
    boost::asio::any_io_executor executor, std::unique_ptr<ByteReader> reader, std::unique_ptr<ByteWriter> writer,
    noise::StaticKey own, const AdmitRule& admit, base::Clock& clock,
    std::optional<base::Clock::time_point> deadline = std::nullopt);

}  // namespace corvanel::net
