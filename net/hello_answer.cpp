/*
 * Takes the responder's side of a handshake over a byte stream and turns the stream into a
 * session. The client's hello is read under a time limit, accepted with the own key, put to the
 * admission rule and answered; only then do reader and writer move into a carrier. Each failure
 * returns early as a RelayError.
 */
#include "net/hello_answer.hpp"

#include <utility>

#include "core/noise.hpp"
#include "net/frame.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

asio::awaitable<Result<Session, RelayError>> answer_hello(asio::any_io_executor executor,
                                                          std::unique_ptr<ByteReader> reader,
                                                          std::unique_ptr<ByteWriter> writer, noise::StaticKey own,
                                                          const AdmitRule& admit, base::Clock& clock,
                                                          std::optional<base::Clock::time_point> deadline) {
  const base::Clock::duration left = deadline ? *deadline - clock.now() : kHelloLimit;
  // Goes on into the carrier: it may already hold what the client sent after its hello.
  FrameReader frames(*reader);
  Bytes hello;
  {
    auto first = co_await base::timeout(clock, left, frames.read_frame());
    // Three layers are unpacked in turn: no value for a timeout, then a read error, then the
    // stream's end.
    if (!first) co_return RelayError{RelayError::Timeout{kClientHello}};
    if (!*first) co_return relay_net_error(first->error().message);
    if (!first->value()) co_return relay_net_error(kClosedEarly);
    hello = std::move(*first->value());
  }
  Bytes prologue = noise::prologue("direct", "direct");
  auto accepted = noise::accept_handshake(own, prologue, hello);
  if (!accepted) co_return relay_noise_error(accepted.error());
  // Asked before the answer is made, so a rejected client is sent nothing.
  if (!admit(accepted->remote_static, accepted->payload)) co_return RelayError{RelayError::Rejected{}};
  auto answered = noise::answer_handshake(std::move(accepted->state));
  if (!answered) co_return relay_noise_error(answered.error());
  {
    // The flush leaves this writer empty, so no queued bytes are lost with it.
    FramedWriter out(*writer);
    auto queued = out.send(answered->message);
    if (!queued) co_return relay_net_error(queued.error().message);
    auto written = co_await out.flush();
    if (!written) co_return relay_net_error(written.error().message);
  }
  Carrier carrier = framed_carrier(std::move(reader), std::move(frames), std::move(writer));
  co_return start_session(executor, clock, std::move(carrier), std::move(answered->channel), 1);
}

}  // namespace corvanel::net
