#include "net/pace.hpp"

#include <optional>

#include "net/pieces.hpp"

namespace corvanel::net {

namespace asio = boost::asio;

asio::awaitable<PaceOutcome> wait_pace_room(Pace& pace, std::size_t length) {
  for (;;) {
    if (pace.control.has_room(pace.flow.borrow(), length, pace.clock->now())) co_return PaceOutcome::Sent;
    // Each change starts a fresh wait with the whole limit.
    std::optional<bool> changed = co_await base::timeout(*pace.clock, pace.wait_limit, pace.flow.changed());
    if (!changed) co_return PaceOutcome::GaveUp;
    if (!*changed) co_return PaceOutcome::Failed;
  }
}

asio::awaitable<PaceOutcome> paced_send(Pace& pace, const StreamWriter& writer, Bytes piece) {
  std::size_t length = piece.size();
  PaceOutcome room = co_await wait_pace_room(pace, length);
  if (room != PaceOutcome::Sent) co_return room;
  auto written = co_await writer.writer_send(std::move(piece));
  if (!written.ok()) co_return PaceOutcome::Failed;
  pace.control.sent(length, pace.clock->now());
  co_return PaceOutcome::Sent;
}

asio::awaitable<PaceOutcome> paced_stream_send(Pace& pace, const Session& session, std::uint32_t id, Bytes piece) {
  std::size_t length = piece.size();
  PaceOutcome room = co_await wait_pace_room(pace, length);
  if (room != PaceOutcome::Sent) co_return room;
  auto written = co_await session.send_on_stream(id, std::move(piece));
  if (!written.ok()) co_return PaceOutcome::Failed;
  pace.control.sent(length, pace.clock->now());
  co_return PaceOutcome::Sent;
}

asio::awaitable<PaceOutcome> send_in_pieces(Pace& pace, const StreamWriter& writer, ByteView message) {
  std::size_t offset = 0;
  while (offset < message.size()) {
    PaceOutcome outcome = co_await paced_send(pace, writer, next_piece(message, offset));
    if (outcome != PaceOutcome::Sent) co_return outcome;
  }
  co_return PaceOutcome::Sent;
}

}  // namespace corvanel::net
