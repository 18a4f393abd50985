#include "daemon/serving/control.hpp"

#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "daemon/host/event_feed.hpp"
#include "daemon/context/host_context.hpp"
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

enum class TermsMode { none, whole, pieces };

struct StreamMessage {
  std::optional<net::StreamEvent> event;
};
struct LocalChange {
  bool open;
};
struct TermsChange {
  bool open;
};
using Wakeup = std::variant<StreamMessage, LocalChange, TermsChange>;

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
  ControlLoop(ControlContext context, net::SessionStream stream)
      : context_(std::move(context)),
        stream_(std::move(stream)),
        writer_(stream_.writer()),
        terms_(context_.host->terms_feed.subscribe()),
        pace_(net::kControlPace, stream_.flow(), context_.clock),
        random_(std::random_device{}()) {}

  asio::awaitable<void> run() {
    for (;;) {
      Wakeup wakeup = co_await select_control_wakeup();
      if (auto* local = std::get_if<LocalChange>(&wakeup)) {
        if (!local->open || !co_await send_local()) co_return;
      } else if (auto* terms = std::get_if<TermsChange>(&wakeup)) {
        if (!terms->open || !co_await send_terms()) co_return;
      } else if (!co_await take_message(std::get<StreamMessage>(wakeup))) {
        co_return;
      }
    }
  }

 private:
  // The next of: a stream message, a local status change (once subscribed),
  // a terms change (once the client asked for the list). A feed whose news
  // is already waiting goes first on a coin toss, so no source starves.
  asio::awaitable<Wakeup> select_control_wakeup() {
    // Each awaited value goes into a named local first: g++ 12 mishandles
    // temporaries made from a co_await inside a braced initializer.
    bool feeds_first = std::uniform_int_distribution<int>(0, 1)(random_) == 0;
    if (feeds_first) {
      bool local_first = std::uniform_int_distribution<int>(0, 1)(random_) == 0;
      if (local_first && local_ && local_->has_news()) {
        bool open = co_await local_->changed();
        co_return LocalChange{open};
      }
      if (terms_mode_ != TermsMode::none && terms_.has_news()) {
        bool open = co_await terms_.changed();
        co_return TermsChange{open};
      }
      if (local_ && local_->has_news()) {
        bool open = co_await local_->changed();
        co_return LocalChange{open};
      }
    }
    if (!later_.empty()) {
      Wakeup kept = std::move(later_.front());
      later_.pop_front();
      co_return kept;
    }
    bool watch_terms = terms_mode_ != TermsMode::none;
    if (!local_ && !watch_terms) {
      std::optional<net::StreamEvent> event = co_await stream_.stream_recv();
      co_return StreamMessage{std::move(event)};
    }
    // A message and a change taken in the same turn are both kept: the one
    // not answered now waits in later_.
    auto [message, change] = co_await base::race_both(stream_.stream_recv(), feed_change(watch_terms));
    if (!message) co_return std::move(*change);
    if (change) later_.push_back(std::move(*change));
    co_return StreamMessage{std::move(*message)};
  }

  asio::awaitable<Wakeup> feed_change(bool watch_terms) {
    if (!local_) {
      bool open = co_await terms_.changed();
      co_return TermsChange{open};
    }
    if (!watch_terms) {
      bool open = co_await local_->changed();
      co_return LocalChange{open};
    }
    auto [local, terms] = co_await base::race_both(local_->changed(), terms_.changed());
    if (!local) co_return TermsChange{*terms};
    if (terms) later_.push_back(TermsChange{*terms});
    co_return LocalChange{*local};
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
    std::string text = local_->take();
    if (text.empty()) co_return true;
    if (text.size() <= kReplyLimit) co_return co_await send_whole(text);
    if (local_in_pieces_) co_return co_await send_pieces(text);
    co_return co_await send_whole(fit_local_event(std::move(text)));
  }

  asio::awaitable<bool> send_terms() {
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
    stream_.ack(data->bytes.size());
    std::optional<Bytes> request = net::join_pieces(pending_, std::move(data->bytes));
    std::size_t length = request ? request->size() : pending_.size();
    if (length > kMaxRequest) {
      stream_.reset_stream("control request exceeds 4 MiB");
      co_return false;
    }
    if (!request) co_return true;
    std::string_view text(reinterpret_cast<const char*>(request->data()), request->size());
    auto parsed = records::parse_request(text);
    // What is not a request gets no answer.
    if (!parsed) co_return true;
    co_return co_await answer(std::move(*parsed));
  }

  asio::awaitable<OpResult> run_op(const records::Request& request) {
    const ServingServices& services = *context_.services;
    if (context_.role) {
      bool allowed = services.team_op_allowed &&
                     services.team_op_allowed(*context_.role == records::TeamRole::operator_, request.op);
      if (!allowed) co_return fail(std::string(kNotPermitted));
    }
    // Push registrations are not kept on this computer.
    if (request.op == "push" || request.op == "away") co_return fail(std::string(kNoPush));
    if (request.op == "local") {
      if (context_.remote) co_return fail("only on this computer");
      if (!local_) local_.emplace(context_.host->local_feed.subscribe());
      local_in_pieces_ = request.parts;
      co_await publish_local_status(*context_.host);
      json::value status = co_await computer_status(*context_.host);
      co_return status;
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
  bool pace_switched_ = false;
  std::minstd_rand random_;
  std::deque<Wakeup> later_;  // taken together with another wake-up
};

}  // namespace

asio::awaitable<void> admit_request(ControlContext context, net::SessionStream stream) {
  ControlLoop loop(std::move(context), std::move(stream));
  co_await loop.run();
}

}  // namespace corvanel::daemon
