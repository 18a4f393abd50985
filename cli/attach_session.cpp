/*
 * Reaches the computer through a child command or the relay, then lists its terminals or joins the
 * local terminal to one, creating it first if asked. attach_session sets that order, and
 * attach_terminal runs the joined part as one loop over a single inbox fed by the stream reader,
 * the keyboard thread and the signal watcher. Since that loop handles the events one at a time,
 * the screen state needs no lock. Messages sent on a terminal stream begin with a tag byte, 0 for
 * keys and 1 for a resize, while control streams carry plain JSON. A signal that ends the attach
 * travels back as the outcome and is raised only after the coroutine has finished.
 */
#include "cli/attach_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/json/parse.hpp>
#include <thread>

#include "base/channel.hpp"
#include "base/inbox.hpp"
#include "base/process.hpp"
#include "base/task.hpp"
#include "cli/output.hpp"
#include "cli/relay_way.hpp"
#include "cli/raw_mode.hpp"
#include "cli/runtime.hpp"
#include "cli/screen_modes.hpp"
#include "core/hex.hpp"
#include "core/noise.hpp"
#include "core/utf8.hpp"
#include "device/direct_connect.hpp"
#include "device/path_keeper.hpp"
#include "daemon/records/json.hpp"
#include "net/p2p_settings.hpp"
#include "net/stream_carrier.hpp"

namespace corvanel::cli {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr std::size_t kGreetingLimit = 65535;
// What Ctrl-] sends: the code of `]`, 0x5d, with only its low five bits kept, 0x5d & 0x1f = 0x1d.
constexpr std::uint8_t kQuitByte = 0x1d;
constexpr std::size_t kKeyboardRead = 4096;
constexpr auto kGreetingWait = 60s;
constexpr auto kReplyWait = 10s;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A missing member and one that is not a string both read as empty, so a row with gaps can still
// be printed.
std::string text_member(const json::value* value) {
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

// Gives null for a value that is not an object, so a reply of unknown shape can be searched
// without checking it first.
const json::value* member(const json::value& object, std::string_view name) {
  return object.is_object() ? object.as_object().if_contains(name) : nullptr;
}

// What ends an attach besides an error: a signal from outside.
struct Ending {
  // 0 is an ordinary end: Ctrl-], the end of the input, or the remote terminal or session being
  // gone.
  int signal = 0;
};
using Outcome = Result<Ending>;

Result<void> print_list(const json::value& data) {
  // Data that is not an array prints nothing and still counts as success.
  if (!data.is_array()) return {};
  std::string lines;
  for (const auto& row : data.as_array()) lines += terminal_line(row);
  return write_stdout(lines);
}

// What the attach loop takes, one at a time, from its one inbox: the
// computer's events on the terminal stream (nothing: the session is gone),
// keystrokes, window changes and signals.
struct FromComputer {
  std::optional<net::StreamEvent> event;
};
// Keystrokes from standard input, read on a thread of their own: a blocking
// read cannot be cancelled, and the thread only ever hands chunks over.
struct Keys {
  Bytes bytes;  // empty: the input ended
  std::string error;
};
struct WindowChange {};
struct Stop {
  int signal;
};
using AttachEvent = std::variant<FromComputer, Keys, WindowChange, Stop>;

// The thread is detached because it may sit in read() until the process ends. It holds nothing but
// its own sender, so it refers to no object of the attach that could be destroyed before it. It
// stops after a read error, at the end of the input, or once send reports false.
void start_keyboard(base::Sender<AttachEvent> inbox) {
  std::thread([inbox = std::move(inbox)] {
    for (;;) {
      std::uint8_t buffer[kKeyboardRead];
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        inbox.send(Keys{{}, std::system_category().message(errno)});
        return;
      }
      // At the end of the input n is 0 and the empty chunk is sent before the thread stops,
      // because that chunk is how take_keys learns of the end.
      if (!inbox.send(Keys{Bytes(buffer, buffer + n), {}}) || n == 0) return;
    }
  }).detach();
}

// Takes ownership of the signal set so that the set lives in this coroutine's frame for as long as
// a wait on it is pending. Each async_wait delivers one signal, hence the loop; cancelling the
// wait comes back as an error and ends it.
asio::awaitable<void> watch_signals(std::unique_ptr<asio::signal_set> signals, base::Sender<AttachEvent> inbox) {
  for (;;) {
    auto [error, number] = co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    if (number == SIGWINCH) {
      inbox.send(WindowChange{});
    } else {
      inbox.send(Stop{number});
    }
  }
}

// For a window of 80 by 24 this is the byte 1 followed by {"cols":80,"rows":24}.
Bytes resize_message(TerminalSize size) {
  json::object body{{"cols", size.cols}, {"rows", size.rows}};
  Bytes message{1};
  auto text = records::write_compact(json::value(std::move(body)));
  message.insert(message.end(), text.begin(), text.end());
  return message;
}

// The local terminal while it shows the remote one. On every way out, the
// modes the remote program turned on are turned off and then the saved
// settings come back, so the shell gets its own screen back.
class LocalScreen {
 public:
  explicit LocalScreen(RawMode raw) : raw_(std::move(raw)) {}
  LocalScreen(const LocalScreen&) = delete;
  LocalScreen& operator=(const LocalScreen&) = delete;
  ~LocalScreen() { leave(); }

  // The modes are noted before the write, so that leave() can undo them even when the write fails
  // partway.
  Result<void> show(std::string_view output) {
    modes_.see(output);
    return write_stdout(output);
  }
  // Puts the terminal back now; later calls and the drop do nothing.
  void leave() {
    if (left_) return;
    left_ = true;
    (void)write_stdout(modes_.leaving());
    raw_.restore();
  }

 private:
  RawMode raw_;
  ScreenModes modes_;
  bool left_ = false;
};

// Output from the terminal goes to standard output; its end ends the attach.
std::optional<Outcome> take_computer_event(net::SessionStream& stream, const std::optional<net::StreamEvent>& event,
                                           LocalScreen& screen) {
  // Only data keeps the attach going. An absent event and a reset or other kind of event all fall
  // through to the ending below.
  if (event && std::holds_alternative<net::StreamData>(*event)) {
    const Bytes& bytes = std::get<net::StreamData>(*event).bytes;
    // The first byte of a message is not output and is skipped. A message of one byte therefore
    // shows nothing, but is still acknowledged.
    if (bytes.size() > 1) {
      auto written = screen.show(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 1, bytes.size() - 1));
      if (!written) return Outcome(written.error());
    }
    // The count includes the skipped byte: a message of 101 bytes shows 100 and acknowledges 101.
    // It comes after the write, so output is acknowledged only once it has been written here.
    stream.ack(bytes.size());
    return std::nullopt;
  }
  // The terminal is put back before the closing line is written; otherwise that line could land on
  // a screen that is about to be switched away.
  screen.leave();
  std::string reason;
  if (event && std::holds_alternative<net::StreamReset>(*event)) reason = std::get<net::StreamReset>(*event).reason;
  write_stderr(reason.empty() ? "\r\nended\n" : "\r\nended: " + utf8::shown(reason) + "\n");
  // A reset ends the attach without an error too; its reason is only printed.
  return Outcome(Ending{});
}

// Keys go to the terminal up to Ctrl-], which ends the attach.
asio::awaitable<std::optional<Outcome>> take_keys(net::SessionStream& stream, const Keys& keys) {
  if (!keys.error.empty()) co_return Outcome(fail(keys.error));
  if (keys.bytes.empty()) co_return Outcome(Ending{});
  // For the bytes `l`, `s`, 0x1d, `x` this sends 0, `l`, `s` and then ends, dropping the `x`. If
  // the quit byte comes first, nothing is sent; if there is none, the whole chunk goes out and the
  // attach goes on.
  auto quit = std::find(keys.bytes.begin(), keys.bytes.end(), kQuitByte);
  if (quit != keys.bytes.begin()) {
    Bytes message{0};
    message.insert(message.end(), keys.bytes.begin(), quit);
    auto sent = co_await stream.stream_send(std::move(message));
    if (!sent) co_return Outcome(fail(sent.error().message()));
  }
  if (quit != keys.bytes.end()) co_return Outcome(Ending{});
  co_return std::nullopt;
}

// One event of the attach; nothing while the attach goes on.
asio::awaitable<std::optional<Outcome>> take_event(net::SessionStream& stream, LocalScreen& screen,
                                                   const AttachEvent& event) {
  if (auto* computer = std::get_if<FromComputer>(&event)) co_return take_computer_event(stream, computer->event, screen);
  if (auto* keys = std::get_if<Keys>(&event)) co_return co_await take_keys(stream, *keys);
  if (auto* stop = std::get_if<Stop>(&event)) co_return Outcome(Ending{stop->signal});
  // Only a window change is left here. The size is read now and not carried in the event, so after
  // several quick changes each queued event sends the size current when it is handled.
  auto sent = co_await stream.stream_send(resize_message(terminal_size()));
  if (!sent) co_return Outcome(fail(sent.error().message()));
  co_return std::nullopt;
}

// The local terminal joined to a remote one; `views`, when there is a path
// keeper, learns that a terminal is shown, as a phone's window would tell it.
asio::awaitable<Outcome> attach_terminal(const net::Session& session, const std::string& term,
                                         base::WatchSender<device::ViewCounts>* views) {
  TerminalSize size = terminal_size();
  json::object open{{"cols", size.cols}, {"kind", "term"}, {"rows", size.rows}, {"term", term}};
  // The stream is opened before raw mode is entered, so a refusal is reported while the terminal
  // still has its usual settings.
  auto stream = co_await session.request_stream(bytes_of(records::write_compact(json::value(std::move(open)))));
  if (!stream) co_return fail(stream.error().message());
  if (views != nullptr) views->send(device::ViewCounts{1, 1});
  write_stderr("attached; Ctrl-] to quit\n");
  auto raw = enter_raw_mode();
  if (!raw) co_return raw.error();
  // From here on each co_return destroys this object, which restores the terminal on the error
  // paths as well.
  LocalScreen screen(std::move(*raw));

  auto executor = co_await asio::this_coro::executor;
  auto signals = std::make_unique<asio::signal_set>(executor);
  boost::system::error_code error;
  // Once added, these signals no longer have their default effect on the process: SIGWINCH becomes
  // a resize and the other four become a Stop that ends the loop, so that the screen is restored
  // first.
  for (int number : {SIGWINCH, SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    signals->add(number, error);
    if (error) co_return fail(error.message());
  }
  auto [sender, inbox] = base::make_channel<AttachEvent>();
  // The forwarder owns the receiving half: a dropped task is only cancelled,
  // and may still resume after the stream itself is gone.
  auto from_computer = [reader = stream->take_reader()]() mutable -> asio::awaitable<std::optional<AttachEvent>> {
    std::optional<net::StreamEvent> event = co_await reader.reader_recv();
    if (!event) co_return std::nullopt;
    co_return AttachEvent(FromComputer{std::move(event)});
  };
  // A FromComputer without an event, which take_computer_event treats as an end with no reason
  // given.
  AttachEvent session_gone = FromComputer{std::nullopt};
  // Both tasks are declared after the stream, the screen and the inbox, so on the way out they are
  // dropped before any of these is destroyed.
  base::Task computer_watch = base::spawn(executor, base::forward_to_inbox(std::move(from_computer), sender, session_gone));
  base::Task signal_watch = base::spawn(executor, watch_signals(std::move(signals), sender));
  // Started last, when no setup step is left that could fail: the thread cannot be called back and
  // takes input meant for the shell if it outlives the attach.
  start_keyboard(std::move(sender));

  for (;;) {
    std::optional<AttachEvent> event = co_await inbox.recv();
    if (!event) co_return Ending{};
    std::optional<Outcome> ended = co_await take_event(*stream, screen, *event);
    if (ended) co_return std::move(*ended);
  }
}

// The session over the command's pipes; the child lives as long as the
// session does and is killed with it.
struct Reached {
  std::optional<base::Child> child;
  // Declared after the child so that it is destroyed first: the session goes while its process
  // still exists. A relay session has no child and leaves that member empty.
  net::Session session;
};

asio::awaitable<Result<Reached>> reach_by_command(const std::string& command, base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  base::ProcessSpec plan;
  plan.argv = {"/bin/sh", "-c", command};
  auto child = base::Child::start(executor, plan, base::ChildPipes{.err = false, .err_shared = true});
  if (!child) co_return child.error();

  auto greeting = co_await base::timeout(clock, kGreetingWait, read_greeting(child->stdout_pipe(), command));
  // Two layers of result: an empty outer one means the time ran out, an error in the inner one is
  // read_greeting's own.
  if (!greeting) co_return fail("timed out waiting for corvaneld");
  if (!*greeting) co_return greeting->error();
  // at() finds its member here because read_greeting returns only objects that have a numeric
  // "corvanel".
  const json::value& protocol = greeting->value().at("corvanel");
  // Boost.JSON stores a parsed 1 as int64 and uses uint64 only for larger numbers, so both kinds
  // are compared. A fraction or an exponent makes a double, which matches neither and is refused.
  if (!(protocol.is_uint64() && protocol.get_uint64() == kClientProtocol) &&
      !(protocol.is_int64() && protocol.get_int64() == static_cast<std::int64_t>(kClientProtocol))) {
    co_return fail("the computer runs protocol " + utf8::shown(records::write_compact(protocol)) + " and this client " +
                   std::to_string(kClientProtocol));
  }
  const json::value* host_key_text = greeting->value().if_contains("hostKey");
  std::optional<Key> host_key;
  if (host_key_text && host_key_text->is_string()) host_key = hex::decode_key(host_key_text->get_string());
  // Covers a host key that is missing, is not a string or does not decode.
  if (!host_key) co_return fail("bad greeting from corvaneld");

  // The command way uses a new key pair for each attach, while the relay way brings its device key
  // along in RelayWay.
  auto device = noise::Keypair::generate();
  if (!device) co_return fail(device.error().message());
  // The pipes move into the carrier, which reads on from the byte after the greeting's newline.
  // That works because read_greeting took no byte beyond it.
  auto carrier = net::stream_carrier(std::move(child->stdout_pipe()), std::move(child->stdin_pipe()));
  auto session = co_await device::direct_connect(std::move(carrier), std::move(*device), *host_key, clock);
  if (!session) co_return fail(net::relay_error_text(session.error()));
  co_return Reached{std::move(*child), std::move(*session)};
}

asio::awaitable<Result<Reached>> reach_by_relay(const RelayWay& way, RelayDevice& relay) {
  auto session = co_await relay.dial(way, {});
  if (!session) co_return fail(net::relay_error_text(session.error()));
  co_return Reached{std::nullopt, std::move(*session)};
}

asio::awaitable<Outcome> attach_session(const AttachConnection& connection, const AttachMode& mode) {
  if (mode.new_kind) {
    // Nothing is made on the computer for a terminal that could not be shown here.
    auto local = require_terminal();
    if (!local) co_return local.error();
  }
  // Declared first: the relay's clock and TLS setting outlive the session.
  RelayDevice relay;
  base::Clock& clock = relay.clock();
  std::optional<Result<Reached>> reached;
  if (auto* command = std::get_if<CommandWay>(&connection)) {
    reached.emplace(co_await reach_by_command(command->command, clock));
  } else {
    reached.emplace(co_await reach_by_relay(std::get<RelayWay>(connection), relay));
  }
  if (!*reached) co_return reached->error();
  // Refers into `reached`, which stays in this coroutine's frame to the end and so keeps the
  // session and its child alive for everything below.
  const net::Session& session = reached->value().session;

  // Several modes may be given at once. The list wins over a terminal id, and an id wins over
  // creating one, so `--list --term x` only lists.
  if (mode.list) {
    auto data = co_await control_request(session, clock, "list", {});
    if (!data) co_return data.error();
    auto printed = print_list(*data);
    if (!printed) co_return printed.error();
    co_return Ending{};
  }
  std::string term;
  if (mode.term) {
    term = *mode.term;
  } else {
    // The new terminal is created at the local window's size. `cwd` is sent even when it is empty
    // because no --cwd was given.
    TerminalSize size = terminal_size();
    json::object fields{{"agent", *mode.new_kind}, {"cols", size.cols}, {"cwd", mode.cwd}, {"rows", size.rows}};
    auto data = co_await control_request(session, clock, "create", std::move(fields));
    if (!data) co_return data.error();
    term = text_member(member(*data, "id"));
  }
  // Through the relay the session may move to a direct path while attached.
  std::optional<base::WatchSender<device::ViewCounts>> views;
  // Declared outside the branch so that it runs until attach_terminal has returned, and after
  // `views` and the session so that it is dropped before them.
  base::Task keeper;
  if (auto* way = std::get_if<RelayWay>(&connection)) {
    // The counts start at their defaults; attach_terminal sends 1 and 1 once its stream is open.
    auto [shown, watched] = base::make_watch(device::ViewCounts{});
    views.emplace(std::move(shown));
    net::P2pSettings settings = net::p2p_settings({way->relay}, false);
    device::SessionLink link{session.opener(), session.status()};
    auto executor = co_await asio::this_coro::executor;
    keeper = base::spawn(executor, device::path_keeper(std::move(settings), std::move(link), std::move(watched), clock));
  }
  co_return co_await attach_terminal(session, term, views ? &*views : nullptr);
}

}  // namespace

asio::awaitable<Result<json::object>> read_greeting(asio::posix::stream_descriptor& output, const std::string& command) {
  std::string line;
  // Counts over all lines and is not reset with `line`, so a long banner uses up the same
  // allowance. Newlines are left out: 65535 other bytes may arrive, and the next one fails.
  std::size_t counted = 0;
  for (;;) {
    char byte;
    auto [error, n] = co_await output.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    // An unfinished last line is not parsed, so output that ends without a newline is reported as
    // no answer.
    if (error == asio::error::eof || (!error && n == 0)) co_return fail("`" + command + "` ended before corvaneld answered");
    if (error) co_return fail(error.message());
    if (byte != '\n') {
      if (++counted > kGreetingLimit) co_return fail("no greeting from corvaneld");
      line += byte;
      continue;
    }
    boost::system::error_code parse_error;
    json::value value = json::parse(line, parse_error);
    line.clear();
    // Text that is not a JSON object, such as a login banner, is skipped. So is an object without
    // a numeric "corvanel", by the test below.
    if (parse_error || !value.is_object()) continue;
    const json::value* protocol = value.as_object().if_contains("corvanel");
    if (protocol && protocol->is_number()) co_return std::move(value.as_object());
  }
}

asio::awaitable<Result<json::value>> control_request(const net::Session& session, base::Clock& clock, std::string_view op,
                                                     json::object fields) {
  auto deadline = clock.now() + kReplyWait;
  auto stream = co_await session.request_stream(bytes_of(R"({"kind":"control"})"));
  if (!stream) co_return fail(stream.error().message());
  // A fixed id is enough, since the stream carries this one request. Both members are set here and
  // replace any of the same name in the caller's fields.
  fields["id"] = 1;
  fields["op"] = op;
  auto sent = co_await stream->stream_send(bytes_of(records::write_compact(json::value(std::move(fields)))));
  if (!sent) co_return fail(sent.error().message());
  for (;;) {
    // Time spent opening the stream and sending counts as well: if that took 4 s, 6 s of the 10
    // are left. Past the deadline the wait is zero, not negative.
    auto left = std::max(deadline - clock.now(), base::Clock::duration::zero());
    auto event = co_await base::timeout(clock, left, stream->stream_recv());
    if (!event) co_return fail("deadline has elapsed");
    // Reached when the stream gives no further event or gives one that is not data, a reset for
    // instance.
    if (!*event || !std::holds_alternative<net::StreamData>(**event)) co_return fail("the connection ended");
    const Bytes& bytes = std::get<net::StreamData>(**event).bytes;
    stream->ack(bytes.size());
    boost::system::error_code error;
    // The whole message is JSON, with no tag byte in front as on a terminal stream. One that does
    // not parse ends the request, while a valid one that answers something else is skipped below.
    json::value reply = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
    if (error) co_return fail(error.message());
    const json::value* re = member(reply, "re");
    if (!re || !((re->is_int64() && re->get_int64() == 1) || (re->is_uint64() && re->get_uint64() == 1))) continue;
    const json::value* ok = member(reply, "ok");
    // Only the boolean true is a success; a missing "ok" or another type is handled as a failure.
    if (ok && ok->is_bool() && ok->get_bool()) {
      const json::value* data = member(reply, "data");
      co_return data ? *data : json::value(nullptr);
    }
    const json::value* error_text = member(reply, "error");
    co_return fail(error_text && error_text->is_string() ? utf8::shown(error_text->get_string()) : "request failed");
  }
}

// Id "t1", state "idle", name "api" and liveCwd "/src" give "t1  idle     api  /src". Each text
// taken from the row passes through utf8::shown before it joins the line.
std::string terminal_line(const json::value& row) {
  const json::value* status = member(row, "status");
  std::string state = utf8::shown(text_member(status ? member(*status, "state") : nullptr));
  std::size_t width = 0;
  // Counts steps of utf8::next and not bytes, so a multi-byte character does not shorten the
  // padding. "idle" counts 4 and gets 4 spaces; a state of 8 or more is neither padded nor cut.
  for (std::size_t pos = 0; pos < state.size(); pos += utf8::next(state, pos).length) ++width;
  if (width < 8) state.append(8 - width, ' ');
  std::string line = utf8::shown(text_member(member(row, "id"))) + "  " + state + " " +
                     utf8::shown(text_member(member(row, "name"))) + "  " + utf8::shown(text_member(member(row, "liveCwd")));
  std::string message = utf8::shown(text_member(status ? member(*status, "msg") : nullptr));
  if (!message.empty()) line += "  | " + message;
  const json::value* options = status ? member(*status, "options") : nullptr;
  if (options && options->is_array() && !options->as_array().empty()) {
    std::string joined;
    // A flag and not a test for empty `joined`, so that an empty first option still gets its
    // separator. Options "yes" and "no" give "  [yes / no]"; entries that are not strings are left
    // out.
    bool first = true;
    for (const auto& option : options->as_array()) {
      if (!option.is_string()) continue;
      if (!first) joined += " / ";
      joined += utf8::shown(option.get_string());
      first = false;
    }
    line += "  [" + joined + "]";
  }
  return line + "\n";
}

Result<void> run_attach(const AttachConnection& connection, const AttachMode& mode) {
  auto outcome = run_on_runtime([&] { return attach_session(connection, mode); },
                                Outcome(fail("the attach failed unexpectedly")));
  if (!outcome) return outcome.error();
  // The parent process then sees a death by that signal, SIGTERM for example, and not an ordinary
  // exit with a status.
  if (int signal = outcome.value().signal; signal != 0) {
    // Everything is put back by now; end the way the signal would have.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  return {};
}

}  // namespace corvanel::cli
