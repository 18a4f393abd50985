/*
 * Decides whether a session may carry previews and opens the byte path for one forwarded request.
 * preview_allowed sends the hello on a control stream and hands each incoming message to
 * read_preview_hello until one settles the answer. open_port_link joins a local socket pair to a
 * new port stream: the caller keeps one end, and a spawned pump owns the other end together with
 * the stream.
 */
#include "desktop/src/preview/link.hpp"

#include <string>
#include <variant>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>

#include "daemon/records/json.hpp"
#include "daemon/records/streams.hpp"
#include "net/pace.hpp"
#include "net/socket_pipe.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;
namespace json = boost::json;
using LocalSocket = asio::local::stream_protocol::socket;

namespace {

constexpr std::string_view kControlOpen = R"({"kind":"control"})";
constexpr std::string_view kHelloRequest = R"({"id":1,"op":"hello"})";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Holds socket and stream by value, since the spawned coroutine goes on after open_port_link has
// returned. clock is only a reference and must outlive it.
asio::awaitable<void> pump_preview_stream(LocalSocket socket, net::SessionStream stream, base::Clock& clock) {
  net::Pace pace(net::kPortPace, stream.flow(), clock);
  (void)co_await net::pipe_socket_stream(socket, stream, pace);
}

}  // namespace

// {"re":2} gives Skip, {"re":1,"ok":true,"data":{}} gives Allowed, and {"re":1,"ok":false} gives
// Refused, as does text that is not JSON.
HelloReading read_preview_hello(std::string_view message) {
  boost::system::error_code error;
  json::value value = json::parse(message, error);
  if (error) return HelloReading::Refused;
  const json::object* reply = value.if_object();
  const json::value* re = reply ? reply->if_contains("re") : nullptr;
  if (re == nullptr || !re->is_number() || re->to_number<double>() != 1) return HelloReading::Skip;
  // reply cannot be null here: re was found inside it.
  const json::value* ok = reply->if_contains("ok");
  const json::value* data = reply->if_contains("data");
  if (ok == nullptr || !ok->is_bool() || !ok->get_bool() || data == nullptr || !data->is_object())
    return HelloReading::Refused;
  const json::value* read_only = data->get_object().if_contains("readOnly");
  bool is_read_only = read_only != nullptr && read_only->is_bool() && read_only->get_bool();
  return is_read_only ? HelloReading::Refused : HelloReading::Allowed;
}

asio::awaitable<bool> preview_allowed(const RemoteSession& session) {
  auto opened = co_await session.open_stream(bytes_of(kControlOpen));
  if (!opened) co_return false;
  net::SessionStream stream = std::move(*opened);
  if (!(co_await stream.stream_send(bytes_of(kHelloRequest))).ok()) co_return false;
  for (;;) {
    auto event = co_await stream.stream_recv();
    auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
    if (data == nullptr) co_return false;
    // Acknowledged before it is judged, so that messages passed over are counted too.
    stream.ack(data->bytes.size());
    HelloReading reading = read_preview_hello(std::string_view(
        reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size()));
    if (reading != HelloReading::Skip) co_return reading == HelloReading::Allowed;
  }
}

asio::awaitable<Result<PortLink>> open_port_link(const RemoteSession& session, std::uint16_t port,
                                                 base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  LocalSocket ours(executor), theirs(executor);
  boost::system::error_code error;
  asio::local::connect_pair(ours, theirs, error);
  // The first failure leaves the loop with error still set, so the one check below covers the pair
  // and all four buffer sizes. It comes before open_stream, so a local failure opens no stream.
  for (auto* end : {&ours, &theirs}) {
    if (error) break;
    end->set_option(asio::socket_base::send_buffer_size(kPreviewPipeBuffer), error);
    if (!error) end->set_option(asio::socket_base::receive_buffer_size(kPreviewPipeBuffer), error);
  }
  if (error) co_return fail(error.message());
  std::string open = records::write_compact(records::Open{.kind = "port", .port = port});
  auto stream = co_await session.open_stream(bytes_of(open));
  if (!stream) co_return fail("the computer refused the stream");
  base::Task pump = base::spawn(executor, pump_preview_stream(std::move(theirs), std::move(*stream), clock));
  co_return PortLink{std::move(ours), std::move(pump)};
}

}  // namespace corvanel::desktop
