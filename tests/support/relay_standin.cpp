/*
 * Runs a small HTTP and WebSocket server on one thread, each accepted socket wrapped in a Link and
 * served by its own coroutine. That coroutine reads the upgrade request, picks a handler by path,
 * and either refuses over plain HTTP or upgrades. A dial joins two sockets: take_dial() stores a
 * Dial, announces it on the computer's standing link and sleeps on the Dial's timer, until
 * take_accept() on another socket stores its link there and cancels the timer. Tests' threads
 * share the settings and RelayState through one mutex and post work on links to the server's
 * thread. Every change of RelayState is followed by changed(), which wakes the waiters to check
 * their conditions again.
 */
#include "tests/support/relay_standin.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/mutex.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"

namespace corvanel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// 1 << 20 is 1,048,576 bytes. accept() makes it the largest incoming message of a link; a longer
// one ends the read with an error.
constexpr std::size_t kMessageLimit = std::size_t(1) << 20;
// Used twice: as one deadline for the TLS handshake and upgrade request together, then as Beast's
// limit for each WebSocket handshake, opening or closing.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);

using Request = http::request<http::empty_body>;

// One WebSocket link of the relay, plain or over TLS, from the upgrade
// request on. Writes (data and close alike) go one at a time.
class Link {
 public:
  virtual ~Link() = default;

  // TLS first when there is any, then the upgrade request.
  virtual asio::awaitable<error_code> start() = 0;
  virtual asio::awaitable<void> refuse(const RelayRefusal& refusal) = 0;
  // `protocol`, when given, is the subprotocol the answer selects.
  virtual asio::awaitable<error_code> accept(std::optional<std::string> protocol) = 0;
  // One whole message into `into`; `text` tells its kind.
  virtual asio::awaitable<error_code> read(beast::flat_buffer& into, bool& text) = 0;
  // Meaningful once read() has ended with websocket::error::closed; pass_on() takes it then to
  // repeat the close on the other link.
  virtual websocket::close_reason reason() const = 0;
  // Closes the socket at once: no close message.
  virtual void drop() = 0;

  const Request& request() const { return request_; }

  // `data` is a view, so the caller keeps its bytes alive until this returns. The guard is held
  // across the suspended write because Beast allows one outstanding write per stream, and several
  // coroutines may write to the same link: a standing link gets answers, dial announcements and
  // texts posted by tests.
  asio::awaitable<error_code> send(asio::const_buffer data, bool text) {
    auto guard = co_await writing_.lock();
    co_return co_await write(data, text);
  }

  // Takes the same mutex as send(), since a close is a write too: it waits for the message now
  // going out rather than cutting into it.
  asio::awaitable<void> close(websocket::close_reason why) {
    auto guard = co_await writing_.lock();
    co_await write_close(why);
  }

 protected:
  // Both of these are called with `writing_` held; send() and close() are the way in.
  virtual asio::awaitable<error_code> write(asio::const_buffer data, bool text) = 0;
  virtual asio::awaitable<void> write_close(const websocket::close_reason& why) = 0;

  // Filled by a successful start(). The routing, the token checks and accept() all read it
  // afterwards.
  Request request_;
  beast::flat_buffer buffer_;

 private:
  base::AsyncMutex writing_;
};

// `Stream` is a plain tcp_stream or an ssl_stream over one. The handlers see only Link, so TLS
// matters nowhere past link_on().
template <class Stream>
class LinkOver final : public Link {
 public:
  template <class... Args>
  explicit LinkOver(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  asio::awaitable<error_code> start() override {
    // The deadline is a point in time, not a limit per step: a peer that spends 7 seconds on TLS
    // has 3 left to send its request.
    beast::get_lowest_layer(ws_).expires_after(kHandshakeLimit);
    // Has to be `if constexpr`: a tcp_stream has no async_handshake, so the branch would not
    // compile for plain links.
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      auto [ec] = co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                             asio::as_tuple(asio::use_awaitable));
      if (ec) co_return ec;
    }
    http::request_parser<http::empty_body> parser;
    // Reads beneath the WebSocket layer, so the target and headers can be judged while a plain
    // HTTP answer is still possible. accept() hands the parsed request to Beast later.
    auto [ec, n] = co_await http::async_read(ws_.next_layer(), buffer_, parser,
                                             asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (!ec) request_ = parser.release();
    co_return ec;
  }

  asio::awaitable<void> refuse(const RelayRefusal& refusal) override {
    http::response<http::empty_body> answer;
    answer.version(11);
    answer.result(refusal.status);
    if (refusal.relay) answer.set("corvanel-relay", *refusal.relay);
    if (refusal.relays) answer.set("corvanel-relays", *refusal.relays);
    answer.keep_alive(false);
    // Sets Content-Length to 0, so the client knows the answer ends with its headers.
    answer.prepare_payload();
    auto [ec, n] =
        co_await http::async_write(ws_.next_layer(), answer, asio::as_tuple(asio::use_awaitable));
    (void)ec;
    (void)n;
    // Reached whether or not the write succeeded: a refused link is finished either way, and
    // accept() is not called on it.
    drop();
  }

  asio::awaitable<error_code> accept(std::optional<std::string> protocol) override {
    // Beast calls the decorator while it builds the upgrade response. The stream keeps it, hence
    // the capture by copy.
    if (protocol)
      ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& answer) {
        answer.set(http::field::sec_websocket_protocol, *protocol);
      }));
    ws_.read_message_max(kMessageLimit);
    // Each outgoing message is sent as a single frame instead of being split by size.
    ws_.auto_fragment(false);
    // Only the opening and closing handshakes are timed: an idle link is the
    // computer's business, and the relay sends no pings of its own.
    websocket::stream_base::timeout limits{kHandshakeLimit, websocket::stream_base::none(), false};
    ws_.set_option(limits);
    auto [ec] = co_await ws_.async_accept(request_, asio::as_tuple(asio::use_awaitable));
    // Lifts the deadline that start() put on the TCP layer. Left in place, it would end a read on
    // an idle link 10 seconds after the connection began.
    beast::get_lowest_layer(ws_).expires_never();
    co_return ec;
  }

  // async_read appends to `into`, so callers clear it between messages. `text` means something
  // only when no error is returned.
  asio::awaitable<error_code> read(beast::flat_buffer& into, bool& text) override {
    auto [ec, n] = co_await ws_.async_read(into, asio::as_tuple(asio::use_awaitable));
    (void)n;
    text = ws_.got_text();
    co_return ec;
  }

  websocket::close_reason reason() const override { return ws_.reason(); }

  // Closes the TCP socket under every layer. Reads and writes pending on the link then end with an
  // error, which is how their coroutines come to finish. The error is ignored, so dropping a
  // closed link again does no harm.
  void drop() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 protected:
  asio::awaitable<error_code> write(asio::const_buffer data, bool text) override {
    // The text or binary flag belongs to the stream, not to one message, so it is set while
    // `writing_` is held; otherwise another send could change it before this write.
    ws_.text(text);
    auto [ec, n] = co_await ws_.async_write(data, asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return ec;
  }

  asio::awaitable<void> write_close(const websocket::close_reason& why) override {
    // Completes when the peer has answered the close, or fails, for instance at the handshake
    // limit set in accept(). After a failure there is no orderly end left, so the socket is just
    // closed.
    auto [ec] = co_await ws_.async_close(why, asio::as_tuple(asio::use_awaitable));
    if (ec) drop();
  }

 private:
  websocket::stream<Stream> ws_;
};

// A dial from the moment it is announced to the computer.
struct Dial {
  std::shared_ptr<Link> device;
  // take_accept() returns right after storing its link here, so from then on the Dial keeps that
  // link alive.
  std::shared_ptr<Link> host;  // set when the computer accepts
  asio::steady_timer answered;  // cancelled by the accept
  // Written and read on the server's thread only, so it needs no lock.
  bool closing = false;         // a test closes both ends
};

std::string text_of(const beast::flat_buffer& buffer) { return beast::buffers_to_string(buffer.cdata()); }

// For the relays "a" and "b" this gives {"t":"relays","relays":["a","b"]}.
std::string relays_message(const std::vector<std::string>& relays) {
  boost::json::array list;
  for (const auto& relay : relays) list.emplace_back(relay);
  return boost::json::serialize(boost::json::object{{"t", "relays"}, {"relays", std::move(list)}});
}

// conn_message("incoming", "c1") gives {"t":"incoming","conn":"c1"}.
std::string conn_message(std::string_view word, const std::string& conn) {
  return boost::json::serialize(boost::json::object{{"t", word}, {"conn", conn}});
}

// Points into `text` without copying, so the string must outlive the write. That is why callers
// keep the message in a variable of their own coroutine across the send.
asio::const_buffer buffer_of(const std::string& text) { return asio::buffer(text); }

constexpr std::string_view kTokenProtocol = "corvanel.token.";

// The subprotocol "corvanel.token.<token>" when the request offers it (any
// token when `token` is empty): how a browser, which cannot set headers,
// presents its dial token.
std::optional<std::string> protocol_carrying(const Request& request, const std::string& token) {
  // The header may occur several times, and each occurrence may list several protocols between
  // commas, hence two loops.
  auto [field, end] = request.equal_range(http::field::sec_websocket_protocol);
  for (; field != end; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      std::string_view offered = list.substr(0, list.find(','));
      // The + 1 takes the comma as well. For "a, b" the first round leaves " b"; the second would
      // remove 3 characters of 2, so min() stops at the end and the list is empty.
      list.remove_prefix(std::min(list.size(), offered.size() + 1));
      // For a blank item find_first_not_of gives npos, and min() turns that into removing
      // everything. In the next line npos + 1 wraps to 0, so the item stays empty and is skipped.
      offered.remove_prefix(std::min(offered.size(), offered.find_first_not_of(" \t")));
      offered = offered.substr(0, offered.find_last_not_of(" \t") + 1);
      if (!offered.starts_with(kTokenProtocol)) continue;
      // Returns the whole item, prefix included, because the upgrade answer has to repeat a
      // protocol just as it was offered.
      if (token.empty() || offered.substr(kTokenProtocol.size()) == token) return std::string(offered);
    }
  }
  return std::nullopt;
}

// The relay's result for a "push" a computer sent, or nothing for any other text.
std::optional<std::string> pushed_message(std::string_view text, const std::string& sent) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  const boost::json::object* push = ec ? nullptr : value.if_object();
  // Text that is not JSON, JSON that is not an object, and an object without "t" all end here. A
  // "t" that is not a string simply compares unequal.
  if (push == nullptr || push->if_contains("t") == nullptr || push->at("t") != "push") return std::nullopt;
  boost::json::object answer{{"t", "pushed"}, {"sent", sent}};
  // Copied as whatever JSON they are, and left out when absent: with `sent` "ok",
  // {"t":"push","to":"d1"} is answered {"t":"pushed","sent":"ok","to":"d1"}.
  for (const char* key : {"to", "subscription"}) {
    if (const boost::json::value* given = push->if_contains(key)) answer[key] = *given;
  }
  return boost::json::serialize(answer);
}

}  // namespace

// Counts over the whole run, not the present: a computer that registered, lost its link and
// registered again counts 2. connected() tells about now.
std::size_t RelayState::registrations_of(std::string_view host) const {
  return static_cast<std::size_t>(std::count_if(registrations.begin(), registrations.end(),
                                                [&](const auto& r) { return r.host == host; }));
}

bool RelayState::connected(std::string_view host) const {
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

struct RelayStandin::Impl {
  // `options` is declared before the members whose initialisers read it, and that order must stay.
  // The acceptor's constructor binds and listens, and throws when the port is taken, before any
  // thread exists.
  explicit Impl(RelayStandinOptions given)
      : options(std::move(given)),
        // Asio's acceptor sets SO_REUSEADDR, so a port a stand-in just left
        // (its links in TIME_WAIT) can be taken again at once.
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), options.port)),
        answer_limit(options.answer_limit) {
    // `tls` stays null for a plain server; link_on() and url() choose by that.
    if (options.security == WebSocketStandin::Security::Tls) {
      certificate = make_test_certificate();
      tls = server_tls_presenting(certificate);
    }
  }

  // Everything below runs on the stand-in's own thread; `mutex` guards what
  // the tests read and set, and is never held across a suspension.

  asio::awaitable<void> listen() {
    for (;;) {
      // One coroutine per socket, so a slow handshake does not delay the next accept.
      // operation_aborted, the result of cancelling or closing the acceptor, ends the loop; after
      // other errors it tries again.
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  std::shared_ptr<Link> link_on(tcp::socket socket) {
    if (tls) return std::make_shared<LinkOver<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), *tls);
    return std::make_shared<LinkOver<beast::tcp_stream>>(std::move(socket));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    std::shared_ptr<Link> link = link_on(std::move(socket));
    // An error_code is true when it holds an error. A failed TLS handshake or unreadable request
    // ends the link here with no answer, and is not counted as a refusal.
    if (co_await link->start()) co_return;
    auto target = boost::urls::parse_origin_form(link->request().target());
    if (!target) {
      RelayRefusal unreadable{400, {}, {}};
      co_await refuse(*link, unreadable);
      co_return;
    }
    auto params = target->params();
    // Takes the first parameter of that name, with percent escapes decoded: host=a%20b gives "a
    // b". One without a value gives an empty string, which the handlers refuse for "host" just
    // like an absent one.
    auto param = [&](std::string_view name) -> std::optional<std::string> {
      auto found = params.find(name);
      if (found == params.end()) return std::nullopt;
      return (*found).value;
    };
    std::string path = target->path();
    std::optional<std::string> host = param("host");
    if (path == "/v1/host") {
      std::optional<std::string> key = param("key");
      bool team = param("team") == "1";
      co_await take_registration(link, host, key, team);
    } else if (path == "/v1/dial") {
      co_await take_dial(link, host);
    } else if (path == "/v1/accept") {
      std::optional<std::string> conn = param("conn");
      co_await take_accept(link, conn);
    } else if (path == "/v1/ping") {
      // Returns once the link is over, whether by a close, an error or a failed upgrade, so each
      // ping link adds one to the count.
      co_await answer_pings(link);
      {
        std::lock_guard lock(mutex);
        ++state.pings_ended;
      }
      changed();
    } else {
      RelayRefusal unknown{404, {}, {}};
      co_await refuse(*link, unknown);
    }
  }

  asio::awaitable<void> refuse(Link& link, const RelayRefusal& refusal) {
    {
      std::lock_guard lock(mutex);
      // Counted before the answer goes out, so a test whose client has received the refusal
      // already finds it in the state.
      ++state.refusals;
    }
    changed();
    co_await link.refuse(refusal);
  }

  bool bearer_is(const Link& link, const std::string& token) const {
    // Compares the whole header value, case included. An absent header reads as empty and fails
    // unless no token is asked for.
    return token.empty() || link.request()[http::field::authorization] == "Bearer " + token;
  }

  // Serves a standing link for its whole life: the checks, the upgrade, the entry in `hosts`, then
  // a read loop whose end takes the entry out again. A refusal set by the test comes before the
  // server's own 401 and 400.
  asio::awaitable<void> take_registration(std::shared_ptr<Link> link, std::optional<std::string> host,
                                          std::optional<std::string> key, bool team) {
    std::optional<RelayRefusal> refusal;
    {
      std::lock_guard lock(mutex);
      refusal = registration_refusal;
    }
    if (!refusal && !bearer_is(*link, options.host_token)) refusal = RelayRefusal{401, {}, {}};
    if (!refusal && (!host || host->empty())) refusal = RelayRefusal{400, {}, {}};
    if (refusal) {
      co_await refuse(*link, *refusal);
      co_return;
    }
    if (co_await link->accept(std::nullopt)) co_return;
    std::shared_ptr<Link> older;
    std::optional<std::vector<std::string>> list;
    {
      std::lock_guard lock(mutex);
      // For a new name operator[] adds an empty entry, so `older` is null. Otherwise it is the
      // link being replaced, and the name is already in state.hosts, where a second push would
      // list it twice.
      older = std::exchange(hosts[*host], link);
      state.registrations.push_back(RelayRegistration{*host, key, team});
      if (!older) state.hosts.push_back(*host);
      // Taken in the same locked step that enters the link in `hosts`. set_relays() stores its
      // list first and looks at `hosts` later, so a computer registering meanwhile may be sent the
      // list twice but is not passed over.
      list = relays;
    }
    changed();
    // Spawned, not awaited: the close waits for the old peer's reply, which would hold up the new
    // link's list and reads.
    if (older) asio::co_spawn(io, close_link(older, websocket::policy_error, "replaced"), asio::detached);
    if (list) {
      std::string message = relays_message(*list);
      asio::const_buffer bytes = buffer_of(message);
      co_await link->send(bytes, true);
    }
    beast::flat_buffer buffer;
    for (;;) {
      bool text = false;
      error_code ec = co_await link->read(buffer, text);
      if (ec) break;
      std::optional<std::string> answer;
      RelayStandin::HostTextAnswer answer_text;
      if (text) {
        std::lock_guard lock(mutex);
        state.host_texts.push_back(text_of(buffer));
        if (push_outcome) answer = pushed_message(state.host_texts.back(), *push_outcome);
        answer_text = host_text_answer;
      }
      // Outside the lock: the answer may be built by another stand-in.
      if (!answer && answer_text) answer = answer_text(text_of(buffer));
      buffer.clear();
      changed();
      if (answer) {
        asio::const_buffer bytes = buffer_of(*answer);
        co_await link->send(bytes, true);
      }
    }
    {
      std::lock_guard lock(mutex);
      auto standing = hosts.find(*host);
      // A replaced link gets here too, when `hosts` already holds its successor. Comparing the
      // links keeps that entry; by name alone, the old link's end would unregister the computer.
      if (standing != hosts.end() && standing->second == link) {
        hosts.erase(standing);
        std::erase(state.hosts, *host);
      }
    }
    changed();
  }

  asio::awaitable<void> take_dial(std::shared_ptr<Link> device, std::optional<std::string> host) {
    std::optional<RelayRefusal> refusal;
    bool full = false;
    {
      std::lock_guard lock(mutex);
      refusal = dial_refusal;
      // Only unaccepted dials count: with a limit of 16 and 16 of them waiting, the next is
      // refused with 503, however many pairs are being carried.
      full = state.pending_dials >= options.pending_limit;
    }
    std::optional<std::string> protocol = protocol_carrying(device->request(), options.dial_token);
    // Either proof is enough, the subprotocol or the bearer header.
    if (!refusal && !protocol && !bearer_is(*device, options.dial_token)) refusal = RelayRefusal{401, {}, {}};
    if (!refusal && (!host || host->empty())) refusal = RelayRefusal{400, {}, {}};
    if (!refusal && full) refusal = RelayRefusal{503, {}, {}};
    if (refusal) {
      co_await refuse(*device, *refusal);
      co_return;
    }
    // A WebSocket client fails the connection unless its subprotocol is selected.
    if (co_await device->accept(std::move(protocol))) co_return;

    std::shared_ptr<Link> standing;
    std::string conn;
    bool room = false;
    auto dial = std::make_shared<Dial>(Dial{device, nullptr, asio::steady_timer(io)});
    {
      std::lock_guard lock(mutex);
      auto found = hosts.find(*host);
      // Dials that upgraded together may all have passed the check above.
      room = state.pending_dials < options.pending_limit;
      // The lookup, the limit check and the entry share one lock, so the pending dials cannot
      // exceed the limit.
      if (found != hosts.end() && room) {
        standing = found->second;
        // Ids run c1, c2 and so on and are not used again, so a late accept for an expired dial
        // finds nothing rather than someone else's dial.
        conn = "c" + std::to_string(next_conn++);
        dials.emplace(conn, dial);
        state.announced.push_back(conn);
        ++state.pending_dials;
        // Set before the announcement goes out, so the time spent sending it counts against the
        // limit.
        dial->answered.expires_after(answer_limit);
      }
    }
    // Reached when no computer has that name or there is no room. The link is upgraded by now, so
    // the answer is a close message instead of an HTTP status, and state.refusals does not change.
    if (!standing) {
      websocket::close_reason why(websocket::policy_error, "host unreachable");
      if (!room) why = websocket::close_reason(websocket::try_again_later, "too many dials");
      co_await device->close(why);
      co_return;
    }
    changed();
    std::string incoming = conn_message("incoming", conn);
    asio::const_buffer bytes = buffer_of(incoming);
    co_await standing->send(bytes, true);
    // Ends when the limit passes or when take_accept() cancels the timer. The error code does not
    // decide which: `host`, read under the lock, does, so an accept that arrives just as the timer
    // fires still counts.
    auto [ec] = co_await dial->answered.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    bool accepted = false;
    {
      std::lock_guard lock(mutex);
      accepted = dial->host != nullptr;
      if (!accepted) {
        // Once the dial is out of the map, a late accept gets 404, or a close if its upgrade is
        // already under way. For an accepted dial, take_accept() has lowered the count.
        dials.erase(conn);
        --state.pending_dials;
      }
    }
    if (!accepted) {
      changed();
      websocket::close_reason unanswered(websocket::policy_error, "host did not answer");
      co_await device->close(unanswered);
      co_return;
    }
    co_await carry(conn, dial);
  }

  asio::awaitable<void> take_accept(std::shared_ptr<Link> link, std::optional<std::string> conn) {
    std::optional<RelayRefusal> refusal;
    if (!bearer_is(*link, options.host_token)) refusal = RelayRefusal{401, {}, {}};
    if (!refusal) {
      std::lock_guard lock(mutex);
      // Checked before the upgrade so that an unknown, expired or already accepted id can still be
      // answered with an HTTP 404.
      auto found = conn ? dials.find(*conn) : dials.end();
      if (found == dials.end() || found->second->host) refusal = RelayRefusal{404, {}, {}};
    }
    if (refusal) {
      co_await refuse(*link, *refusal);
      co_return;
    }
    if (co_await link->accept(std::nullopt)) co_return;
    std::shared_ptr<Dial> dial;
    {
      std::lock_guard lock(mutex);
      // Looked up again because the upgrade suspended this coroutine: the dial may have expired,
      // or another accept for the same id may have taken it. The first to store `host` wins.
      auto found = dials.find(*conn);
      if (found != dials.end() && !found->second->host) {
        dial = found->second;
        dial->host = link;
        --state.pending_dials;
        ++state.pairs;
      }
    }
    if (!dial) {  // it ran out of time while the upgrade went on
      websocket::close_reason unanswered(websocket::policy_error, "host did not answer");
      co_await link->close(unanswered);
      co_return;
    }
    changed();
    // Comes after `host` is set, since the woken take_dial() judges by it. Carrying the messages
    // then goes on in that coroutine, while this one ends.
    dial->answered.cancel();
  }

  // Both ends hear "ready", then each message goes across as it came.
  asio::awaitable<void> carry(std::string conn, std::shared_ptr<Dial> dial) {
    std::string ready = conn_message("ready", conn);
    asio::const_buffer bytes = buffer_of(ready);
    // Errors are not looked at here: a broken link shows up in the first read of pass_on().
    co_await dial->host->send(bytes, true);
    co_await dial->device->send(bytes, true);
    using namespace asio::experimental::awaitable_operators;
    // Waits for both directions. One that returns does not cancel the other; that one ends because
    // its link was closed or dropped, and until then the pair stays counted.
    auto both = pass_on(*dial, dial->device, dial->host) && pass_on(*dial, dial->host, dial->device);
    co_await std::move(both);
    {
      std::lock_guard lock(mutex);
      dials.erase(conn);
      --state.pairs;
    }
    changed();
  }

  asio::awaitable<void> pass_on(const Dial& dial, std::shared_ptr<Link> from, std::shared_ptr<Link> to) {
    beast::flat_buffer buffer;
    for (;;) {
      bool text = false;
      error_code ec = co_await from->read(buffer, text);
      if (ec == websocket::error::closed) {
        websocket::close_reason why = from->reason();
        // The other end gets the same code and reason, so a device closing with 1000 "bye" looks
        // to the computer as if it had closed directly.
        if (!dial.closing) co_await to->close(why);
        co_return;
      }
      if (ec) {
        // A message over the limit has already been answered with a close.
        // Our own close ends the read too, and the other end's close is
        // then on its way.
        if (!dial.closing) to->drop();
        co_return;
      }
      // Waits before each send, and the next read starts only after it, so order is kept and
      // delays add up: three messages sent together at 50 ms arrive after at least 50, 100 and 150
      // ms.
      if (std::int64_t wait = pass_delay.load(); wait > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(wait));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      asio::const_buffer bytes = buffer.cdata();
      error_code sent = co_await to->send(bytes, text);
      // `bytes` points into this buffer, so it may be emptied only after the send is over.
      buffer.clear();
      if (sent) {
        // Dropping the source also ends the opposite direction, which is reading from `to` and
        // writing to this link.
        from->drop();
        co_return;
      }
      {
        std::lock_guard lock(mutex);
        ++state.passed;
      }
      changed();
    }
  }

  // Pongs go out from inside the read.
  static asio::awaitable<void> answer_pings(std::shared_ptr<Link> link) {
    if (co_await link->accept(std::nullopt)) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      bool text = false;
      if (co_await link->read(buffer, text)) co_return;
      // The messages themselves are thrown away; without this the buffer would grow with each one.
      buffer.clear();
    }
  }

  // Takes everything by value because it is spawned: the coroutine runs on after its caller's
  // variables are gone.
  static asio::awaitable<void> close_link(std::shared_ptr<Link> link, websocket::close_code code,
                                          std::string reason) {
    websocket::close_reason why(code, reason);
    co_await link->close(why);
  }

  // Call it after changing the state and with `mutex` released, as it takes that lock itself. The
  // watchers are copied so that until() can remove its own meanwhile; the shared pointers keep
  // each alive through the notify.
  void changed() {
    std::vector<std::shared_ptr<base::Notify>> waiting;
    {
      std::lock_guard lock(mutex);
      waiting = watchers;
    }
    settled.notify_all();
    for (auto& watcher : waiting) watcher->notify_one();
  }

  // Returns before `work` has run. This is how other threads act on links, whose streams must not
  // be used by two threads at once. Work still queued when the server stops is destroyed without
  // running.
  template <class F>
  void on_thread(F work) {
    asio::post(io, std::move(work));
  }

  RelayStandinOptions options;
  std::atomic<std::int64_t> pass_delay{0};  // ms before each joined message goes on
  TestCertificate certificate;
  // Before the io_context: links that its shutdown destroys still use it.
  std::unique_ptr<asio::ssl::context> tls;
  asio::io_context io;
  // Keeps run() from returning when nothing is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor;

  // Guards the members from `watchers` to `next_conn`. It is not recursive, so code holding it
  // must not call anything that locks it again.
  mutable std::mutex mutex;
  std::condition_variable settled;
  std::vector<std::shared_ptr<base::Notify>> watchers;
  std::optional<RelayRefusal> registration_refusal;
  std::optional<RelayRefusal> dial_refusal;
  std::optional<std::vector<std::string>> relays;
  std::optional<std::string> push_outcome;
  RelayStandin::HostTextAnswer host_text_answer;
  std::chrono::milliseconds answer_limit;
  RelayState state;
  std::map<std::string, std::shared_ptr<Link>> hosts;
  std::map<std::string, std::shared_ptr<Dial>> dials;  // pending and carried, by connection id
  std::uint64_t next_conn = 1;

  std::thread thread;
};

RelayStandin::RelayStandin(RelayStandinOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  // Queued before the thread starts. The port is already bound by then, so port() and url() hold
  // as soon as the constructor returns.
  asio::co_spawn(impl_->io, impl_->listen(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RelayStandin::~RelayStandin() {
  // The order matters: stop() makes run() return without finishing pending work, and the join
  // guarantees that no coroutine runs while members are destroyed. Peers get no close message.
  // Suspended coroutines, with the links they hold, go with the io_context.
  impl_->io.stop();
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->hosts.clear();
  impl_->dials.clear();
}

// Asks the socket rather than the options, which may hold 0 for a free port.
std::uint16_t RelayStandin::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string RelayStandin::url() const {
  std::string scheme = impl_->tls ? "wss" : "ws";
  return scheme + "://127.0.0.1:" + std::to_string(port());
}

const TestCertificate& RelayStandin::certificate() const { return impl_->certificate; }

// Looked at when a request comes in, so computers already registered keep their links.
void RelayStandin::refuse_registrations(std::optional<RelayRefusal> refusal) {
  std::lock_guard lock(impl_->mutex);
  impl_->registration_refusal = std::move(refusal);
}

void RelayStandin::refuse_dials(std::optional<RelayRefusal> refusal) {
  std::lock_guard lock(impl_->mutex);
  impl_->dial_refusal = std::move(refusal);
}

void RelayStandin::set_relays(std::vector<std::string> relays) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->relays = relays;
  }
  impl_->on_thread([impl = impl_.get(), message = relays_message(relays)] {
    std::vector<std::shared_ptr<Link>> standing;
    {
      std::lock_guard lock(impl->mutex);
      for (auto& [host, link] : impl->hosts) standing.push_back(link);
    }
    // One coroutine per link, so a slow computer does not delay the rest. The lambda takes
    // parameters instead of captures: parameters are copied into the coroutine, while captures
    // would be gone with the lambda.
    for (auto& link : standing)
      asio::co_spawn(
          impl->io,
          [](std::shared_ptr<Link> link, std::string message) -> asio::awaitable<void> {
            asio::const_buffer bytes = buffer_of(message);
            co_await link->send(bytes, true);
          }(link, message),
          asio::detached);
  });
}

void RelayStandin::answer_pushes(std::optional<std::string> sent) {
  std::lock_guard lock(impl_->mutex);
  impl_->push_outcome = std::move(sent);
}

void RelayStandin::answer_host_texts(HostTextAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->host_text_answer = std::move(answer);
}

// Applies to dials announced from now on; those already waiting keep their expiry.
void RelayStandin::set_answer_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mutex);
  impl_->answer_limit = limit;
}

void RelayStandin::set_pass_delay(std::chrono::milliseconds delay) { impl_->pass_delay.store(delay.count()); }

void RelayStandin::tell_host(std::string_view host, std::vector<std::string> texts) {
  impl_->on_thread([impl = impl_.get(), host = std::string(host), texts = std::move(texts)] {
    std::shared_ptr<Link> standing;
    {
      std::lock_guard lock(impl->mutex);
      auto found = impl->hosts.find(host);
      if (found != impl->hosts.end()) standing = found->second;
    }
    if (!standing) return;
    asio::co_spawn(
        impl->io,
        [](std::shared_ptr<Link> link, std::vector<std::string> texts) -> asio::awaitable<void> {
          // One coroutine sends them in turn, which keeps their order, but other messages may fall
          // between since each send takes the link's lock anew.
          for (const std::string& text : texts) co_await link->send(buffer_of(text), true);
        }(standing, texts),
        asio::detached);
  });
}

void RelayStandin::drop_host(std::string_view host) {
  impl_->on_thread([impl = impl_.get(), host = std::string(host)] {
    std::lock_guard lock(impl->mutex);
    auto found = impl->hosts.find(host);
    // Only closes the socket. The registration's read then fails and that coroutine removes the
    // entry, so the computer still counts as connected for a moment.
    if (found != impl->hosts.end()) found->second->drop();
  });
}

void RelayStandin::close_pair(std::string_view conn, std::uint16_t code, std::string_view reason) {
  impl_->on_thread([impl = impl_.get(), conn = std::string(conn), code, reason = std::string(reason)] {
    std::shared_ptr<Dial> dial;
    {
      std::lock_guard lock(impl->mutex);
      auto found = impl->dials.find(conn);
      // A dial the computer has not accepted yet is left alone.
      if (found != impl->dials.end() && found->second->host) dial = found->second;
    }
    if (!dial) return;
    // Set before either close starts, so pass_on() does not forward one end's reply to the other
    // or drop a link whose own close is on its way.
    dial->closing = true;
    for (const auto& end : {dial->device, dial->host})
      asio::co_spawn(impl->io, Impl::close_link(end, static_cast<websocket::close_code>(code), reason),
                     asio::detached);
  });
}

RelayState RelayStandin::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

bool RelayStandin::wait_until(const std::function<bool(const RelayState&)>& condition,
                              std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  // The condition runs with `mutex` held, so it must use the state it is given; calling state()
  // from it would deadlock. It is checked before the first wait and once more at the limit.
  return impl_->settled.wait_for(lock, limit, [&] { return condition(impl_->state); });
}

asio::awaitable<bool> RelayStandin::until(std::function<bool(const RelayState&)> condition,
                                          std::chrono::milliseconds limit) {
  auto watcher = std::make_shared<base::Notify>();
  {
    std::lock_guard lock(impl_->mutex);
    // Registered before the first check, so a change right after that check already finds this
    // watcher.
    impl_->watchers.push_back(watcher);
  }
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  bool met = false;
  for (;;) {
    {
      std::lock_guard lock(impl_->mutex);
      met = condition(impl_->state);
    }
    // The condition comes first, so one that holds just as the limit passes still gives true.
    if (met || deadline.expiry() <= asio::steady_timer::clock_type::now()) break;
    auto woken = watcher->notified();
    auto expired = [](asio::steady_timer& timer) -> asio::awaitable<void> {
      auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;
    }(deadline);
    // Which of the two came first does not matter, as the loop checks the condition and the time
    // again.
    auto first = co_await base::race(std::move(woken), std::move(expired));
    (void)first;
  }
  {
    std::lock_guard lock(impl_->mutex);
    std::erase(impl_->watchers, watcher);
  }
  co_return met;
}

}  // namespace corvanel::testing
