#include "daemon/serving/control.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/inbox.hpp"
#include "base/task.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/event_feed.hpp"
#include "daemon/push/push.hpp"
#include "daemon/serving/connection.hpp"
#include "daemon/serving/events.hpp"
#include "daemon/serving/reply.hpp"
#include "net/pace.hpp"
#include "net/pieces.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kNotPermitted = "not allowed by your team computer permission";
constexpr std::string_view kNoPush = "this computer is not set up to send notifications";
constexpr std::string_view kRequestTooLong = "control request exceeds 4 MiB";

enum class TermsMode { none, whole, pieces };

struct StreamMessage {
  std::optional<net::StreamEvent> event;
};
// A feed has news (or, with open false, has closed).
struct LocalChange {
  bool open = true;
};
struct TermsChange {
  bool open = true;
};
using Wakeup = std::variant<StreamMessage, LocalChange, TermsChange>;

// The stream's end (nothing more from it) comes as a message of nothing.
asio::awaitable<void> forward_stream(net::StreamReader reader, base::Sender<Wakeup> inbox) {
  auto next = [reader = std::move(reader)]() mutable -> asio::awaitable<std::optional<StreamMessage>> {
    std::optional<net::StreamEvent> event = co_await reader.reader_recv();
    if (!event) co_return std::nullopt;
    co_return StreamMessage{std::move(event)};
  };
  co_await base::forward_to_inbox(std::move(next), std::move(inbox), Wakeup(StreamMessage{}));
}

// A nudge for the feed's news: the loop reads the text from a receiver of
// its own, which may already have it. At most one nudge of a feed waits in
// the inbox (`waiting`, cleared by the loop as it takes it), so a loop held
// up by a slow peer does not gather one per version.
template <class Change>
asio::awaitable<void> forward_feed(EventFeed::Receiver feed, std::shared_ptr<std::atomic<bool>> waiting,
                                   base::Sender<Wakeup> inbox) {
  auto next = [feed = std::move(feed), waiting = std::move(waiting)]() mutable
      -> asio::awaitable<std::optional<Change>> {
    for (;;) {
      bool open = co_await feed.changed();
      if (!open) co_return std::nullopt;
      feed.mark_seen();
      if (!waiting->exchange(true)) co_return Change{};
    }
  };
  co_await base::forward_to_inbox(std::move(next), std::move(inbox), Change{false});
}

// A status event too long for one message, for a client that cannot join
// pieces: the device list is cut until the event fits.
std::string fit_local_event(std::string text) {
  json::value event = json::parse(text);
  json::value* devices = event.is_object() ? event.get_object()["local"].as_object().if_contains("devices") : nullptr;
  if (devices == nullptr || !devices->is_array()) return text;
  json::array& list = devices->get_array();
  std::size_t length = text.size();
  while (length > kReplyLimit && !list.empty()) {
    // Drop a share of the list at once, then one by one near the end.
    std::size_t keep = list.size() * kReplyLimit / length;
    list.resize(keep < list.size() ? keep : list.size() - 1);
    text = json_text(event);
    length = text.size();
  }
  return text;
}

class ControlLoop {
 public:
  ControlLoop(ControlContext context, net::SessionStream stream, asio::any_io_executor executor)
      : ControlLoop(std::move(context), std::move(stream), std::move(executor), base::make_channel<Wakeup>()) {}

  asio::awaitable<void> run() {
    for (;;) {
      // The inbox's own sender lives here, so it never ends.
      std::optional<Wakeup> wakeup = co_await wakeups_.recv();
      if (auto* local = std::get_if<LocalChange>(&*wakeup)) {
        local_waiting_->store(false);
        if (!local->open || !co_await send_local()) co_return;
      } else if (auto* terms = std::get_if<TermsChange>(&*wakeup)) {
        terms_waiting_->store(false);
        if (!terms->open || !co_await send_terms()) co_return;
      } else if (!co_await take_message(std::get<StreamMessage>(std::move(*wakeup)))) {
        co_return;
      }
    }
  }

 private:
  ControlLoop(ControlContext context, net::SessionStream stream, asio::any_io_executor executor,
              std::pair<base::Sender<Wakeup>, base::Receiver<Wakeup>> inbox)
      : context_(std::move(context)),
        stream_(std::move(stream)),
        writer_(stream_.writer()),
        terms_(context_.host->terms_feed.subscribe()),
        pace_(net::kControlPace, stream_.flow(), context_.clock),
        share_(context_.requests),
        executor_(std::move(executor)),
        inbox_(std::move(inbox.first)),
        wakeups_(std::move(inbox.second)) {
    forwarders_.spawn(executor_, forward_stream(stream_.take_reader(), inbox_));
  }

  // The feed's forwarder subscribes before the loop's own receiver counts
  // a version as seen: a change in between gives a spare nudge, never a
  // missed one.
  void watch_terms() {
    forwarders_.spawn(executor_, forward_feed<TermsChange>(context_.host->terms_feed.subscribe(), terms_waiting_, inbox_));
  }
  void watch_local() {
    forwarders_.spawn(executor_, forward_feed<LocalChange>(context_.host->local_feed.subscribe(), local_waiting_, inbox_));
    local_.emplace(context_.host->local_feed.subscribe());
  }

  asio::awaitable<bool> send_whole(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    co_return co_await net::paced_send(pace_, writer_, std::move(bytes)) == net::PaceOutcome::Sent;
  }

  asio::awaitable<bool> send_pieces(const std::string& text) {
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    co_return co_await net::send_in_pieces(pace_, writer_, bytes) == net::PaceOutcome::Sent;
  }

  asio::awaitable<bool> send_local() {
    // A nudge whose version an earlier send already carried.
    if (!local_->has_news()) co_return true;
    std::string text = local_->take();
    if (text.empty()) co_return true;
    if (text.size() <= kReplyLimit) co_return co_await send_whole(text);
    if (local_in_pieces_) co_return co_await send_pieces(text);
    co_return co_await send_whole(fit_local_event(std::move(text)));
  }

  asio::awaitable<bool> send_terms() {
    if (!terms_.has_news()) co_return true;
    std::string text = terms_.take();
    if (text.empty()) co_return true;
    if (terms_mode_ == TermsMode::pieces) co_return co_await send_pieces(text);
    // A client that cannot join pieces stays on its last list.
    if (text.size() > kReplyLimit) co_return true;
    co_return co_await send_whole(text);
  }

  // False when the loop ends.
  asio::awaitable<bool> take_message(StreamMessage message) {
    if (!message.event) co_return false;
    auto* data = std::get_if<net::StreamData>(&*message.event);
    if (data == nullptr) co_return false;
    std::size_t taken = data->bytes.size();
    std::optional<Bytes> request = net::join_pieces(pending_, std::move(data->bytes));
    std::size_t length = request ? request->size() : pending_.size();
    // The stream's request counts against the connection's budget until it
    // is answered; a stream that would pass it ends as if its own request
    // were too long.
    if (length > kMaxRequest || !share_.hold(length)) {
      stream_.reset_stream(kRequestTooLong);
      co_return false;
    }
    // Acknowledged once counted, so the window the peer sees never runs
    // ahead of the budget.
    stream_.ack(taken);
    if (!request) co_return true;
    std::string_view text(reinterpret_cast<const char*>(request->data()), request->size());
    auto parsed = records::parse_request(text);
    bool going = true;
    // What is not a request gets no answer.
    if (parsed) going = co_await answer(std::move(*parsed));
    (void)share_.hold(0);
    co_return going;
  }

  asio::awaitable<OpResult> run_op(const records::Request& request) {
    const ServingServices& services = *context_.services;
    if (context_.role) {
      bool allowed = services.team_op_allowed &&
                     services.team_op_allowed(*context_.role == records::TeamRole::operator_, request.op);
      if (!allowed) co_return fail(std::string(kNotPermitted));
    }
    if (request.op == "push" || request.op == "away") {
      PresenceGuard* presence = context_.presence.get();
      const auto* push_state = context_.host->push_state.get();
      if (presence == nullptr || push_state == nullptr) co_return fail(std::string(kNoPush));
      if (request.op == "away") {
        presence->set_away(request.away);
        co_return json::value(nullptr);
      }
      PushRequest push{request.token, request.os, request.detail, request.lang, request.subscription};
      auto registered = co_await push_register(**push_state, presence->device(), std::move(push));
      if (!registered) co_return std::move(registered).error();
      co_return request.subscription.empty() ? json::value(nullptr) : json::value(json::object{{"scoped", true}});
    }
    if (request.op == "local") {
      if (context_.remote) co_return fail("only on this computer");
      if (!local_) watch_local();
      local_in_pieces_ = request.parts;
      co_await publish_local_status(*context_.host);
      json::value status = co_await computer_status(*context_.host);
      co_return status;
    }
    if (request.op == "queue") {
      if (!services.queue_op) co_return fail("unknown op");
      co_return co_await services.queue_op(request, context_.host, context_.device);
    }
    if (!services.dispatch_op) co_return fail("unknown op");
    co_return co_await services.dispatch_op(request, context_.host, context_.role == records::TeamRole::viewer);
  }

  void add_hello_extras(json::object& data) const {
    if (context_.role) {
      bool viewer = *context_.role == records::TeamRole::viewer;
      data["team"] = true;
      data["permission"] = viewer ? "viewer" : "operator";
      if (viewer) data["readOnly"] = true;
    }
    if (context_.remote && context_.host->direct.get() != nullptr) data["direct"] = true;
  }

  asio::awaitable<bool> answer(records::Request request) {
    if (request.op == "list") {
      if (terms_mode_ == TermsMode::none) watch_terms();
      terms_mode_ = request.parts ? TermsMode::pieces : TermsMode::whole;
      // The answer stands for every change up to here.
      terms_.mark_seen();
    }
    OpResult result = co_await run_op(request);
    if (request.op == "hello" && result && result->is_object()) add_hello_extras(result->get_object());
    if (request.parts && !pace_switched_) {
      pace_.control.restart(net::kRestartWindow, net::kRestartGrant);
      pace_switched_ = true;
    }
    bool listed = request.op == "list" && result.ok();
    // A change the operation made reaches the client before its answer.
    if (request.op != "list" && terms_mode_ != TermsMode::none && terms_.has_news()) {
      bool sent = co_await send_terms();
      if (!sent) co_return false;
    }
    json::value reply = make_answer(request.id, std::move(result));
    if (listed) {
      reply.get_object()["complete"] = true;
      std::string text = json_text(reply);
      if (request.parts) co_return co_await send_pieces(text);
      if (text.size() <= kReplyLimit) co_return co_await send_whole(text);
      co_return co_await send_whole(json_text(make_answer(request.id, fail("too many terminals for this client; update the app"))));
    }
    if (request.parts) co_return co_await send_pieces(json_text(reply));
    co_return co_await send_whole(fit_reply(std::move(reply)));
  }

  ControlContext context_;
  net::SessionStream stream_;
  net::StreamWriter writer_;
  EventFeed::Receiver terms_;
  TermsMode terms_mode_ = TermsMode::none;
  std::optional<EventFeed::Receiver> local_;
  // The client that asked for `local` joins pieces.
  bool local_in_pieces_ = false;
  Bytes pending_;
  net::Pace pace_;
  RequestShare share_;
  bool pace_switched_ = false;
  asio::any_io_executor executor_;
  // One inbox for the stream and the feeds, each fed by a forwarder.
  base::Sender<Wakeup> inbox_;
  std::shared_ptr<std::atomic<bool>> terms_waiting_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> local_waiting_ = std::make_shared<std::atomic<bool>>(false);
  base::Receiver<Wakeup> wakeups_;
  base::TaskSet forwarders_;
};

}  // namespace

asio::awaitable<void> admit_request(ControlContext context, net::SessionStream stream) {
  auto executor = co_await asio::this_coro::executor;
  ControlLoop loop(std::move(context), std::move(stream), std::move(executor));
  co_await loop.run();
}

}  // namespace corvanel::daemon
