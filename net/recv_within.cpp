#include "net/recv_within.hpp"

#include "base/task.hpp"

namespace corvanel::net {

boost::asio::awaitable<Result<Bytes>> recv_within(SessionStream& stream, base::Clock& clock,
                                                  std::chrono::milliseconds limit) {
  auto event = co_await base::timeout(clock, limit, stream.stream_recv());
  if (!event) co_return Error(kOtherSideSilent);
  if (!*event) co_return Error(kOtherSideLeft);
  auto* data = std::get_if<StreamData>(&**event);
  if (data == nullptr) co_return Error(kOtherSideLeft);
  // Consumed at once, so the peer's credit comes back.
  stream.ack(data->bytes.size());
  co_return std::move(data->bytes);
}

}  // namespace corvanel::net
