#include "device/forwarding.hpp"

#include <utility>
#include <variant>

#include <boost/json/parse.hpp>

#include "base/channel.hpp"
#include "base/inbox.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"

namespace corvanel::device {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// A view's place in the count, given back when the pair ends.
class ViewHold {
 public:
  explicit ViewHold(ViewCount views) : views_(std::move(views)) {
    views_->send_modify([](ViewCounts& counts) {
      if (counts.active++ == 0) ++counts.rises;
    });
  }
  ViewHold(const ViewHold&) = delete;
  ViewHold& operator=(const ViewHold&) = delete;
  ~ViewHold() {
    views_->send_modify([](ViewCounts& counts) { --counts.active; });
  }

 private:
  ViewCount views_;
};

// Which direction of a pair ended, and how.
struct DirectionEnd {
  bool from_page = false;
  std::optional<std::string> reason;
};

// A direction whose work is over waits here until the pair drops it.
asio::awaitable<void> park() {
  base::Notify nobody;
  co_await nobody.notified();
}

asio::awaitable<void> run_direction(net::SessionStream& source, net::SessionStream& destination, bool from_page,
                                    base::Sender<DirectionEnd> inbox) {
  auto reason = co_await forward_direction(source, destination);
  (void)inbox.send(DirectionEnd{from_page, std::move(reason)});
  co_await park();
}

asio::awaitable<DirectionEnd> first_end(base::Receiver<DirectionEnd>& inbox) {
  // The caller keeps a sender: the inbox does not end while this waits.
  co_return std::move(*co_await inbox.recv());
}

asio::awaitable<void> forward_pair(net::SessionStream page, net::SessionStream computer,
                                   std::unique_ptr<ViewHold> hold) {
  auto [sender, inbox] = base::make_channel<DirectionEnd>();
  // The race only scopes the directions: they park once done and never
  // win, and have ended wherever they were when it returns.
  auto directions =
      base::race(run_direction(page, computer, true, sender), run_direction(computer, page, false, sender));
  auto ended = co_await base::race(first_end(inbox), std::move(directions));
  DirectionEnd end = std::get<0>(std::move(ended));
  net::SessionStream& destination = end.from_page ? computer : page;
  // A clean end closes the destination as it is dropped below.
  if (end.reason) destination.reset_stream(*end.reason);
  (void)hold;
}

struct FromPage {
  std::optional<net::AcceptedStream> stream;
};
struct FromComputer {
  std::optional<net::AcceptedStream> stream;
};
using Opened = std::variant<FromPage, FromComputer>;

template <class Event>
auto next_opened(net::StreamAcceptor acceptor) {
  return [acceptor = std::move(acceptor)]() mutable -> asio::awaitable<std::optional<Opened>> {
    std::optional<net::AcceptedStream> stream = co_await acceptor.next_stream();
    if (!stream) co_return std::nullopt;
    co_return Opened(Event{std::move(stream)});
  };
}

}  // namespace

bool is_view_stream(ByteView payload) {
  boost::system::error_code error;
  json::value open = json::parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()), error);
  if (error || !open.is_object()) return false;
  const json::value* kind = open.as_object().if_contains("kind");
  return kind && kind->is_string() && (kind->get_string() == "term" || kind->get_string() == "chat");
}

asio::awaitable<std::optional<std::string>> forward_direction(net::SessionStream& source,
                                                              net::SessionStream& destination) {
  net::StreamWriter writer = destination.writer();
  for (;;) {
    std::optional<net::StreamEvent> event = co_await source.stream_recv();
    // The session under the source is gone: nothing closed it on purpose.
    if (!event) co_return net::StreamError::disconnected().message();
    if (std::holds_alternative<net::StreamClosed>(*event)) co_return std::nullopt;
    if (auto* reset = std::get_if<net::StreamReset>(&*event)) co_return std::move(reset->reason);
    Bytes& bytes = std::get<net::StreamData>(*event).bytes;
    std::size_t length = bytes.size();
    auto sent = co_await writer.writer_send(std::move(bytes));
    if (!sent) co_return sent.error().message();
    source.ack(length);
  }
}

asio::awaitable<void> forward_stream(net::Session& page, net::Session& computer, ViewCount views) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, inbox] = base::make_channel<Opened>();
  // Either session's end comes in as an empty event of its own.
  base::Task page_watch = base::spawn(
      executor, base::forward_to_inbox(next_opened<FromPage>(page.take_acceptor()), sender, Opened(FromPage{})));
  base::Task computer_watch =
      base::spawn(executor, base::forward_to_inbox(next_opened<FromComputer>(computer.take_acceptor()), sender,
                                                   Opened(FromComputer{})));
  for (;;) {
    std::optional<Opened> event = co_await inbox.recv();
    if (!event) co_return;
    if (auto* theirs = std::get_if<FromComputer>(&*event)) {
      if (!theirs->stream) co_return;
      theirs->stream->stream.reset_stream(kNotSupported);
      continue;
    }
    auto& opened = std::get<FromPage>(*event).stream;
    if (!opened) co_return;
    auto remote = co_await computer.request_stream(opened->payload);
    if (!remote) {
      opened->stream.reset_stream(remote.error().message());
      continue;
    }
    std::unique_ptr<ViewHold> hold;
    if (views && is_view_stream(opened->payload)) hold = std::make_unique<ViewHold>(views);
    base::spawn(executor, forward_pair(std::move(opened->stream), std::move(*remote), std::move(hold))).detach();
  }
}

}  // namespace corvanel::device
