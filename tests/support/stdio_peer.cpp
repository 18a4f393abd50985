// A stand-in for `corvaneld stdio` and the computer's serving behind it, for
// the tool's attach tests: a greeting after some login-shell noise, the Noise
// responder on standard input and output, then a session that answers the
// control requests "list" and "create" with fixed data and serves "term"
// streams from a real shell on a pseudo-terminal. Every message it gets on a
// term stream is logged as one hex line to the file named by --log.
//
//   stdio_peer --log FILE [--pid FILE] [--prologue TEXT]
//
// --prologue answers with another prologue than a direct link's; a "create"
// whose agent is "refuse" is refused without a text, and one whose agent is
// "stall" gets an event every second and never a reply.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/inbox.hpp"
#include "base/task.hpp"
#include "core/hex.hpp"
#include "core/noise.hpp"
#include "net/stream_carrier.hpp"
#include "net/session.hpp"

namespace asio = boost::asio;
namespace json = boost::json;
using namespace corvanel;

namespace {

std::string g_log;
std::string g_prologue = "direct";

void log_line(const std::string& line) {
  std::ofstream out(g_log, std::ios::app);
  out << line << "\n";
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

const char* const kList =
    R"({"re":1,"ok":true,"data":[)"
    R"({"id":"a1","name":"sh\u001b[2J","liveCwd":"/home/me","status":{"state":"working","msg":"tests","options":["Yes","No",3]}},)"
    R"({"id":"b2","name":"codex","liveCwd":"/srv","status":{"state":"idle","msg":"","options":[]}}]})";

asio::awaitable<void> serve_control(net::SessionStream stream) {
  auto event = co_await stream.stream_recv();
  if (!event || !std::holds_alternative<net::StreamData>(*event)) co_return;
  const Bytes& bytes = std::get<net::StreamData>(*event).bytes;
  std::string text(bytes.begin(), bytes.end());
  log_line("control " + text);
  json::value request = json::parse(text);
  std::string op(request.at("op").as_string());
  // An event before the reply, which the tool must pass over.
  co_await stream.stream_send(bytes_of(R"({"ev":"terms","complete":true,"terms":[]})"));
  base::SystemClock clock;
  while (op == "create" && request.at("agent") == "stall") {
    co_await clock.sleep_for(std::chrono::seconds(1));
    co_await stream.stream_send(bytes_of(R"({"ev":"terms","complete":true,"terms":[]})"));
  }
  if (op == "list") {
    co_await stream.stream_send(bytes_of(kList));
  } else if (op == "create" && request.at("agent") != "refuse") {
    co_await stream.stream_send(bytes_of(R"({"re":1,"ok":true,"data":{"id":"t9"}})"));
  } else {
    co_await stream.stream_send(bytes_of(R"({"re":1,"ok":false})"));
  }
  // Keep the stream until the tool has read the reply.
  co_await stream.stream_recv();
}

// What a term stream's loop takes from its one inbox: the device's events
// (nothing: the session is gone) and the shell's output (nothing: it ended).
struct FromDevice {
  std::optional<net::StreamEvent> event;
};
struct FromShell {
  std::optional<Bytes> output;
};
using TermEvent = std::variant<FromDevice, FromShell>;

asio::awaitable<std::optional<Bytes>> read_output(asio::posix::stream_descriptor& master) {
  std::uint8_t buffer[4096];
  auto [error, n] = co_await master.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  if (error || n == 0) co_return std::nullopt;
  co_return Bytes(buffer, buffer + n);
}

asio::awaitable<void> serve_term(net::SessionStream stream) {
  int master_fd = -1;
  pid_t shell = ::forkpty(&master_fd, nullptr, nullptr, nullptr);
  if (shell == 0) {
    ::setenv("PS1", "peer$ ", 1);
    ::execl("/bin/sh", "sh", "-i", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor master(executor, master_fd);
  auto [sender, inbox] = base::make_channel<TermEvent>();
  // The forwarder owns the receiving half: a dropped task is only cancelled,
  // and may still resume after the stream itself is gone.
  auto from_device = [reader = stream.take_reader()]() mutable -> asio::awaitable<std::optional<TermEvent>> {
    std::optional<net::StreamEvent> event = co_await reader.reader_recv();
    if (!event) co_return std::nullopt;
    co_return TermEvent(FromDevice{std::move(event)});
  };
  auto from_shell = [&master]() -> asio::awaitable<std::optional<TermEvent>> {
    std::optional<Bytes> output = co_await read_output(master);
    if (!output) co_return std::nullopt;
    co_return TermEvent(FromShell{std::move(output)});
  };
  TermEvent session_gone = FromDevice{std::nullopt};
  TermEvent shell_ended = FromShell{std::nullopt};
  base::Task device_watch = base::spawn(executor, base::forward_to_inbox(std::move(from_device), sender, session_gone));
  base::Task shell_watch = base::spawn(executor, base::forward_to_inbox(from_shell, std::move(sender), shell_ended));
  for (;;) {
    std::optional<TermEvent> event = co_await inbox.recv();
    if (!event) co_return;
    if (auto* from = std::get_if<FromShell>(&*event)) {
      if (!from->output) break;
      Bytes message{0};
      message.insert(message.end(), from->output->begin(), from->output->end());
      auto sent = co_await stream.stream_send(std::move(message));
      if (!sent) co_return;
      continue;
    }
    const std::optional<net::StreamEvent>& message = std::get<FromDevice>(*event).event;
    if (!message || !std::holds_alternative<net::StreamData>(*message)) co_return;
    const Bytes& bytes = std::get<net::StreamData>(*message).bytes;
    stream.ack(bytes.size());
    log_line(hex::encode(bytes));
    if (bytes.empty()) continue;
    if (bytes[0] == 0) {
      co_await asio::async_write(master, asio::buffer(bytes.data() + 1, bytes.size() - 1), asio::use_awaitable);
    } else if (bytes[0] == 1) {
      json::value size = json::parse(std::string(bytes.begin() + 1, bytes.end()));
      winsize ws{};
      ws.ws_col = static_cast<unsigned short>(size.at("cols").to_number<int>());
      ws.ws_row = static_cast<unsigned short>(size.at("rows").to_number<int>());
      ::ioctl(master_fd, TIOCSWINSZ, &ws);
    }
  }
  ::waitpid(shell, nullptr, 0);
  stream.reset_stream("terminal ended");
}

asio::awaitable<void> serve(base::Clock& clock) {
  auto executor = co_await asio::this_coro::executor;
  auto computer = noise::Keypair::generate().value();
  std::printf("Welcome to the test computer\n{\"motd\":true}\n{\"corvanel\":1,\"hostKey\":\"%s\"}\n",
              hex::encode(computer.public_key).c_str());
  std::fflush(stdout);
  auto carrier = net::stream_carrier(asio::posix::stream_descriptor(executor, ::dup(STDIN_FILENO)),
                                     asio::posix::stream_descriptor(executor, ::dup(STDOUT_FILENO)));
  auto first = co_await carrier.incoming->next();
  if (!first || !first.value()) co_return;
  auto accepted = noise::accept_handshake(computer.private_key, noise::prologue(g_prologue, "direct"), **first);
  if (!accepted) co_return;
  auto answered = noise::answer_handshake(std::move(accepted->state));
  if (!answered) co_return;
  co_await carrier.outgoing->send(std::move(answered->message));
  co_await carrier.outgoing->flush();
  net::Session session = net::start_session(executor, clock, std::move(carrier), std::move(answered->channel), 1);
  base::TaskSet streams;
  while (auto opened = co_await session.accept_stream()) {
    json::value open = json::parse(std::string(opened->payload.begin(), opened->payload.end()));
    log_line("open " + std::string(opened->payload.begin(), opened->payload.end()));
    if (open.at("kind") == "control") {
      streams.spawn(executor, serve_control(std::move(opened->stream)));
    } else {
      streams.spawn(executor, serve_term(std::move(opened->stream)));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--log") g_log = argv[i + 1];
    if (option == "--prologue") g_prologue = argv[i + 1];
    if (option == "--pid") std::ofstream(argv[i + 1]) << ::getpid() << "\n";
  }
  ::signal(SIGPIPE, SIG_IGN);
  asio::io_context context;
  base::SystemClock clock;
  asio::co_spawn(context, serve(clock), [&](std::exception_ptr) { context.stop(); });
  context.run();
  return 0;
}
