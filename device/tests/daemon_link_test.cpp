// The link against a stand-in daemon on a real attach.sock in a temporary
// home: the stand-in answers the hello with the computer's key from
// keys/host.json and then plays its side of the control stream by hand.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/hex.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "device/daemon_link.hpp"
#include "device/term_list.hpp"
#include "net/asio_byte_stream.hpp"
#include "net/hello_answer.hpp"
#include "net/pieces.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::device {
namespace {

namespace asio = boost::asio;
using daemon::testing::read_file;
using daemon::testing::TempHome;
using daemon::testing::write_file;
using net::testing::text;
using namespace std::chrono_literals;

// The number the link is given; every value it publishes carries it.
constexpr std::uint64_t kLink = 7;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A fixture that plays the daemon. write_key and listen come before the link is started;
// accept_link then fills `daemon_session` and `stream`, which request and say use without
// checking, so neither may be called earlier.
class DaemonLink : public ::testing::Test {
 public:
  DaemonLink() {
    // The directory is made but host.json is not, so a test that leaves out write_key runs without
    // a key file.
    std::filesystem::create_directories(home() / "keys");
    auto [sender, receiver] = base::make_watch(Seen{});
    seen.emplace(std::move(sender));
    watcher.emplace(std::move(receiver));
  }

  std::filesystem::path home() const { return temp.paths().home; }

  void write_key() {
    write_file(home() / "keys/host.json", R"({"private":")" + hex::encode(keys.private_key) + R"(","public":")" +
                                             hex::encode(keys.public_key) + "\"}");
  }

  void listen() {
    // Constructing the acceptor binds and listens at once, so a link that connects before
    // accept_link runs waits in the queue and is not refused.
    acceptor.emplace(io, asio::local::stream_protocol::endpoint((home() / "attach.sock").string()));
  }

  // The daemon's side of one link: the hello answered, the control stream taken.
  asio::awaitable<void> accept_link() {
    auto executor = co_await asio::this_coro::executor;
    auto socket = co_await acceptor->async_accept(asio::use_awaitable);
    auto [reader, writer] = net::detail::split_stream(std::move(socket));
    // Lets every device in, so that a failed hello can only come from the handshake itself.
    auto admit_all = [](const Key&, ByteView) { return true; };
    auto hello = co_await net::answer_hello(executor, std::move(reader), std::move(writer),
                                            noise::StaticKey::from_private(keys.private_key).value(),
                                            admit_all, clock);
    EXPECT_TRUE(hello.ok());
    // emplace destroys the session of an earlier link, which lets tests that loop over cases call
    // accept_link again.
    daemon_session.emplace(std::move(*hello));
    auto control = co_await daemon_session->accept_stream();
    EXPECT_EQ(text_of(control->payload), R"({"kind":"control"})");
    stream.emplace(std::move(control->stream));
  }

  // The link's next request as it arrived.
  asio::awaitable<std::string> request() {
    // Takes one data event as one whole request. A stream that has ended or was reset gives "(no
    // request)", so a comparison fails with readable text, and a test can also expect exactly
    // that.
    auto event = co_await stream->stream_recv();
    auto* data = event ? std::get_if<net::StreamData>(&*event) : nullptr;
    if (data == nullptr) co_return "(no request)";
    // Gives the credit back, as the real receiver does in next_term_list.
    stream->ack(data->bytes.size());
    co_return text_of(data->bytes);
  }

  // Sends the message in a single call, without splitting it; ALongListInPiecesIsJoined cuts its
  // own pieces.
  asio::awaitable<void> say(std::string_view message) { EXPECT_TRUE((co_await stream->stream_send(text(message))).ok()); }

  // Starts the link as a task; its result lands in `result`.
  void start_link() {
    // The lambda captures nothing and takes the fixture as a parameter, because it is a temporary:
    // a coroutine keeps its parameters in its frame, while captures would be gone once the lambda
    // is destroyed.
    link = base::spawn(io.get_executor(), [](DaemonLink& self) -> asio::awaitable<void> {
      self.result = co_await daemon_link(self.home(), *self.seen, self.clock, kLink);
    }(*this));
  }

  // Waits until the published value is `wanted`.
  asio::awaitable<void> wait_seen(const Seen& wanted) {
    // Looks at the value before waiting, so one that was published earlier counts too. Values on
    // the way to `wanted` are passed over. If changed() reports false the loop stops, and the
    // check below shows what was held instead.
    while (watcher->borrow() != wanted) {
      if (!co_await watcher->changed()) break;
    }
    EXPECT_EQ(watcher->borrow(), wanted);
  }

  // The two requests every link starts with.
  asio::awaitable<void> take_opening_requests() {
    // The status is asked for with id 1 and the list with id 2; the replies in the tests use these
    // numbers in `re`.
    EXPECT_EQ(co_await request(), R"({"id":1,"op":"local"})");
    EXPECT_EQ(co_await request(), R"({"id":2,"op":"list","parts":true})");
  }

  // Declared first so that it is destroyed last: the acceptor, session, stream and task below all
  // go before the context they run on.
  asio::io_context io;
  // Time moves when a test advances it, so a timeout does not run out just because the machine is
  // slow.
  base::ManualClock clock;
  TempHome temp;
  // GoogleTest builds a new fixture for each test, so each has a fresh pair.
  noise::Keypair keys = noise::Keypair::generate().value();
  std::optional<asio::local::stream_protocol::acceptor> acceptor;
  std::optional<net::Session> daemon_session;
  std::optional<net::SessionStream> stream;
  std::optional<base::WatchSender<Seen>> seen;
  std::optional<base::WatchReceiver<Seen>> watcher;
  base::Task link;
  std::optional<bool> result;
  Seen want;  // what a test waits for; kept here so no temporary spans a wait
};

// The JSON form of local_record(); the two must agree field by field, or tests that send this and
// wait for that never see the value they want.
const char* const kLocal =
    R"({"version":"1.4.0","relay":{"configured":false,"connected":false,"error":"","removed":false},)"
    R"("devices":[],"awake":"off","holding":false})";

// A value of the link with one terminal that needs the person.
Seen one(const char* id, const char* name, LocalStatus local) {
  return Seen{{AttentionTerm{id, name}}, std::move(local), kLink};
}

Local local_record() { return Local{"1.4.0", Relay{}, {}, Awake::off, false}; }

// Builds a list of one running terminal with no `dead` member, so the state alone decides whether
// it needs the person. "t1" and "blocked" give id "t1" and name "nt1". The arguments go in
// unescaped, so they must not hold quotes.
std::string list_of(std::string_view id, std::string_view state) {
  return R"([{"id":")" + std::string(id) + R"(","name":"n)" + std::string(id) + R"(","running":true,"status":{"state":")" +
         std::string(state) + R"("}}])";
}

TEST_F(DaemonLink, NoDaemonFailsAtOnce) {
  // The key is there but nothing listens, so it is the missing socket that fails both calls. The
  // clock is never advanced, so no timeout can be what ends them.
  write_key();
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    auto session = co_await connect_daemon(home(), clock);
    EXPECT_FALSE(session.ok());
    EXPECT_FALSE(co_await daemon_link(home(), *seen, clock, kLink));
  });
}

TEST_F(DaemonLink, AMissingKeyFileIsNamedAndNotMade) {
  // Here the socket exists and the key does not, so the error has to come from the key file.
  listen();
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    auto session = co_await connect_daemon(home(), clock);
    EXPECT_FALSE(session.ok());
    // An EXPECT does not stop the test, and the ASSERT macros cannot be used here because they
    // expand to a plain `return`, which a coroutine does not allow. Leaving by hand keeps error()
    // from being read on a success.
    if (session.ok()) co_return;
    auto key_file = (home() / "keys/host.json").string();
    EXPECT_EQ(net::relay_error_text(session.error()),
              key_file + " does not exist: corvaneld makes it when it first runs");
    EXPECT_FALSE(std::filesystem::exists(key_file));
  });
}

TEST_F(DaemonLink, AKeyFileThatCannotServeIsAnError) {
  listen();
  struct Case {
    std::string content;
    std::string error;
  };
  auto key_file = (home() / "keys/host.json").string();
  // The first content is not complete JSON; the other two parse but hold no usable key: "abc" is
  // only three characters, and an array has no `public` member at all.
  for (const Case& c : {Case{"{", key_file + ": incomplete JSON"}, Case{R"({"public":"abc"})", key_file + ": not a valid key"},
                        Case{"[]", key_file + ": not a valid key"}}) {
    write_file(key_file, c.content);
    net::testing::run(io, [&]() -> asio::awaitable<void> {
      auto session = co_await connect_daemon(home(), clock);
      EXPECT_FALSE(session.ok());
      if (!session.ok()) {
        EXPECT_EQ(net::relay_error_text(session.error()), c.error);
      }
    });
    // A context that has run out of work counts as stopped, and the next run would return at once
    // without this.
    io.restart();
  }
  std::filesystem::remove(key_file);
  // With a directory under the file's name the path exists but cannot be read as a file.
  // read_computer_key is called directly, as no connection is needed to see that.
  std::filesystem::create_directory(key_file);
  EXPECT_EQ(read_computer_key(home()).error().message, key_file + " is not a regular file");
}

TEST_F(DaemonLink, ADaemonThatNeverAnswersTheHandshakeFailsAfter15Seconds) {
  write_key();
  listen();
  std::optional<Result<net::Session, net::RelayError>> outcome;
  // Passes `outcome` by reference, so it can be watched from outside while the task is still
  // running.
  auto task = base::spawn(io.get_executor(), [](DaemonLink& self, auto& out) -> asio::awaitable<void> {
    out.emplace(co_await connect_daemon(self.home(), self.clock));
  }(*this, outcome));
  // The daemon takes the connection and says nothing.
  asio::local::stream_protocol::socket silent(io);
  // The handler does nothing, and `silent` keeps the connection open, so the other side sees
  // neither an answer nor an end.
  acceptor->async_accept(silent, [](boost::system::error_code) {});
  while (clock.sleepers() == 0) io.run_one();
  // The loop above waits until something sleeps on the clock; time advanced before the timeout had
  // begun would not count towards it. These 14 seconds stop just short of the limit.
  clock.advance(14s);
  // Runs what is ready without blocking, so a timeout that came too early would show in the next
  // check.
  io.poll();
  EXPECT_FALSE(outcome.has_value());
  // 14 and 1 make the full 15 seconds.
  clock.advance(1s);
  while (!outcome) io.run_one();
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(net::relay_error_text(outcome->error()), "timed out waiting for the computer's answer");
}

TEST_F(DaemonLink, ADaemonThatHangsUpBeforeAnsweringRejectsTheDevice) {
  write_key();
  listen();
  std::optional<Result<net::Session, net::RelayError>> outcome;
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    // Connecting runs as a task of its own because this coroutine has to play the daemon's side at
    // the same time.
    auto connecting = base::spawn(io.get_executor(), [](DaemonLink& self, auto& out) -> asio::awaitable<void> {
      out.emplace(co_await connect_daemon(self.home(), self.clock));
    }(*this, outcome));
    {
      auto socket = co_await acceptor->async_accept(asio::use_awaitable);
      // The whole first message is read, so the close is an end, not a reset.
      std::uint8_t length[4];
      co_await asio::async_read(socket, asio::buffer(length), asio::use_awaitable);
      // The length comes as four bytes, the highest first: 0, 0, 1, 44 stand for 256 + 44 = 300.
      // Widening each byte to size_t before the shift keeps the top one from overflowing an int.
      std::vector<std::uint8_t> message((std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                                        (std::size_t{length[2]} << 8) | length[3]);
      co_await asio::async_read(socket, asio::buffer(message), asio::use_awaitable);
    }  // closed without an answer
    co_await connecting.join();
  });
  // Back outside the coroutine, ASSERT may be used, and it keeps the next line from reading an
  // outcome that is not there.
  ASSERT_TRUE(outcome && !outcome->ok());
  EXPECT_EQ(net::relay_error_text(outcome->error()), "the computer did not accept this device (or the key is wrong)");
}

TEST_F(DaemonLink, AWrongComputerKeyFailsTheHandshake) {
  write_key();
  listen();
  keys = noise::Keypair::generate().value();  // the daemon answers with another key
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    start_link();
    auto socket = co_await acceptor->async_accept(asio::use_awaitable);
    auto [reader, writer] = net::detail::split_stream(std::move(socket));
    auto hello = co_await net::answer_hello(executor, std::move(reader), std::move(writer),
                                            noise::StaticKey::from_private(keys.private_key).value(),
                                            [](const Key&, ByteView) { return true; }, clock);
    EXPECT_FALSE(hello.ok());  // the first message was made for the key on disk
    // `result` is set when the link's task finishes, so it can be read only after the join.
    co_await link.join();
    // False means that the link never got through; a link that was up and then ended gives true.
    EXPECT_EQ(result, false);
  });
}

TEST_F(DaemonLink, StatusAndListAreAppliedInArrivalOrderEachPublished) {
  write_key();
  listen();
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    start_link();
    co_await accept_link();
    co_await take_opening_requests();
    {
      // The list is answered first although it was asked for second, which shows that the link
      // takes replies by their id and does not wait for the status.
      std::string message = R"({"re":2,"ok":true,"data":)" + list_of("t1", "blocked") + "}";
      co_await say(message);
    }
    // The status has not been answered yet, so the list is published beside LocalAbsent.
    want = one("t1", "nt1", LocalAbsent{});
    co_await wait_seen(want);
    {
      std::string message = R"({"re":1,"ok":true,"data":)" + std::string(kLocal) + "}";
      co_await say(message);
    }
    want = one("t1", "nt1", local_record());
    co_await wait_seen(want);
    // A pushed status and a pushed list.
    {
      // `{"version":"` is 12 characters long, so the replace swaps the five of 1.4.0 for 1.5.0.
      // Changing how kLocal begins would shift this offset.
      std::string message = R"({"ev":"local","local":)" + std::string(kLocal).replace(12, 5, "1.5.0") + "}";
      co_await say(message);
    }
    Local newer = local_record();
    newer.version = "1.5.0";
    // The terminal from the earlier reply is still expected: a pushed status replaces the status
    // alone.
    want = one("t1", "nt1", newer);
    co_await wait_seen(want);
    {
      std::string message = R"({"ev":"terms","complete":true,"terms":)" + list_of("t2", "error") + "}";
      co_await say(message);
    }
    want = one("t2", "\u26a0 nt2", newer);
    co_await wait_seen(want);
    // The daemon goes away: the link ends with true and publishes nothing more.
    daemon_session->close_session();
    co_await link.join();
    EXPECT_EQ(result, true);
    EXPECT_EQ(watcher->borrow(), one("t2", "\u26a0 nt2", newer));
  });
}

TEST_F(DaemonLink, ARefusedStatusIsUnreadableOnlyForAnUnknownOp) {
  write_key();
  listen();
  struct Case {
    std::string reply;
    LocalStatus status;
  };
  // A refusal counts as unreadable when the daemon does not know the request; refused for another
  // reason, the status is merely absent. An accepted reply is unreadable when its data is
  // incomplete, given twice or missing.
  for (const Case& c : {Case{R"({"re":1,"ok":false,"error":"unknown op"})", LocalUnreadable{}},
                        Case{R"({"re":1,"ok":false,"error":"only on this computer"})", LocalAbsent{}},
                        Case{R"({"re":1,"ok":true,"data":{"version":"1"}})", LocalUnreadable{}},
                        // Read as a parsed value, the later copy would have been taken.
                        Case{std::string(R"({"re":1,"ok":true,"data":)") + kLocal + R"(,"data":)" + kLocal + "}",
                             LocalUnreadable{}},
                        Case{R"({"re":1,"ok":true})", LocalUnreadable{}}}) {
    // Adds the reply to the text of any failure in this pass, since the checks are the same for
    // all cases.
    SCOPED_TRACE(c.reply);
    net::testing::run(io, [&]() -> asio::awaitable<void> {
      // Something else first, so that even Absent is a change.
      seen->send(one("x", "x", local_record()));
      start_link();
      co_await accept_link();
      co_await take_opening_requests();
      co_await say(c.reply);
      // The list is answered as well, with no rows, so that the terminal "x" set above has to be
      // gone from the value awaited.
      co_await say(R"({"re":2,"ok":true,"data":[]})");
      want = Seen{{}, c.status, kLink};
      co_await wait_seen(want);
      daemon_session->close_session();
      co_await link.join();
    });
    // Needed before the next case can run on the same context.
    io.restart();
  }
}

TEST_F(DaemonLink, AChangeWithoutTheListAsksAgainOnceTheAskIsAnswered) {
  write_key();
  listen();
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    start_link();
    co_await accept_link();
    co_await take_opening_requests();
    // Still waiting for the reply: nothing is sent.
    co_await say(R"({"ev":"terms"})");
    {
      std::string message = R"({"re":2,"ok":true,"data":)" + list_of("t1", "error") + "}";
      co_await say(message);
    }
    want = one("t1", "\u26a0 nt1", LocalAbsent{});
    co_await wait_seen(want);
    // An explicit false means the same as leaving `complete` out. The reply above has closed the
    // first ask, so this word makes the link send a new one.
    co_await say(R"({"ev":"terms","complete":false})");
    co_await say(R"({"ev":"terms"})");
    EXPECT_EQ(co_await request(), R"({"id":2,"op":"list","parts":true})");
    // The second word came while the ask was open: one ask only.
    co_await say(R"({"re":2,"ok":true,"data":[]})");
    want = Seen{{}, LocalAbsent{}, kLink};
    co_await wait_seen(want);
    // The second reply has closed the ask again, so one more word must bring one more request; a
    // link that forgot to clear its flag would stay silent here.
    co_await say(R"({"ev":"terms"})");
    EXPECT_EQ(co_await request(), R"({"id":2,"op":"list","parts":true})");
    // Once the link has ended, no ask is left over: none was sent while one was open.
    co_await say(R"({"ev":"terms","complete":true,"terms":{}})");
    co_await link.join();
    // The stream's end comes next, with no request before it, so the two words in a row above did
    // not leave a second ask waiting to be read.
    EXPECT_EQ(co_await request(), "(no request)");
  });
}

TEST_F(DaemonLink, OtherRepliesAndEventsChangeNothing) {
  write_key();
  listen();
  // An empty list is then a change, and shows when the link has read it.
  seen->send(one("x", "x", LocalAbsent{}));
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    start_link();
    co_await accept_link();
    co_await take_opening_requests();
    co_await say(R"({"re":2,"ok":true,"data":[]})");
    want = Seen{{}, LocalAbsent{}, kLink};
    co_await wait_seen(want);
    // A value the link would never publish now: any publish shows.
    Seen marker = one("m", "m", local_record());
    // Sent through the same sender, past the link. It differs from what the link holds, so a
    // publish by the link would overwrite it.
    seen->send(marker);
    // Each message misses in its own way: an id that was never asked, an unknown event that does
    // have a `local` member, an array, an id given as a string, a negative id, and a bare string.
    for (std::string_view other : {R"({"re":3,"ok":true,"data":[]})", R"({"ev":"notice","local":{}})", R"([1,2])",
                                   R"({"re":"1","ok":true,"data":{}})", R"({"re":-1,"ok":true})", R"("text")"}) {
      co_await say(other);
    }
    // The ask this word brings back shows that the link read everything before it.
    co_await say(R"({"ev":"terms"})");
    EXPECT_EQ(co_await request(), R"({"id":2,"op":"list","parts":true})");
    // The marker is checked only after the request has arrived, when the messages sent before have
    // been read.
    EXPECT_EQ(watcher->borrow(), marker);
    daemon_session->close_session();
    co_await link.join();
  });
}

TEST_F(DaemonLink, ALongListInPiecesIsJoined) {
  write_key();
  listen();
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    start_link();
    co_await accept_link();
    co_await take_opening_requests();
    // Long enough to make the reply span several pieces, and a uniform filler, so the comparison
    // below shows any byte lost or doubled through the name's length.
    std::string name(9000, 'x');
    std::string reply = R"({"re":2,"ok":true,"data":[{"id":"t1","name":")" + name +
                        R"(","running":true,"status":{"state":"blocked"}}]})";
    Bytes whole = text(reply);
    // next_piece moves this offset forward by what it took, and the loop ends when the whole reply
    // has been sent.
    std::size_t offset = 0;
    while (offset < whole.size()) EXPECT_TRUE((co_await stream->stream_send(net::next_piece(whole, offset))).ok());
    // Waiting for the full name shows that the pieces were joined before the message was parsed; a
    // single piece would not be valid JSON.
    want = one("t1", name.c_str(), LocalAbsent{});
    co_await wait_seen(want);
    daemon_session->close_session();
    co_await link.join();
  });
}

TEST_F(DaemonLink, WhatEndsTheFollowingEndsTheLinkWithTrue) {
  write_key();
  listen();
  struct Case {
    std::string message;
    std::string_view why;
  };
  // The cases cover a list that is not an array, a refusal with its own text, a reply that lacks
  // `data`, and text that does not parse. In next_term_list each of them returns an error, which
  // ends the following.
  for (const Case& c : {Case{R"({"ev":"terms","complete":true,"terms":{}})", "invalid terminal list"},
                        Case{R"({"re":2,"ok":false,"error":"busy"})", "the list refused"},
                        Case{R"({"re":2,"ok":true})", "a reply without data"},
                        Case{"{not json", "not JSON"}}) {
    SCOPED_TRACE(c.why);
    net::testing::run(io, [&]() -> asio::awaitable<void> {
      // Clears the true left by the case before, which would otherwise satisfy the check even if
      // this link never set a result.
      result.reset();
      start_link();
      co_await accept_link();
      co_await take_opening_requests();
      co_await say(c.message);
      // Joined before the session is closed, so it must be the message that ended the link and not
      // the hang-up.
      co_await link.join();
      EXPECT_EQ(result, true);
      daemon_session->close_session();
    });
    io.restart();
  }
}

TEST_F(DaemonLink, AnUnreadablePushIsSaidOnStandardError) {
  write_key();
  listen();
  ::testing::internal::CaptureStderr();
  net::testing::run(io, [&]() -> asio::awaitable<void> {
    start_link();
    co_await accept_link();
    co_await take_opening_requests();
    {
      // A good status goes first, so that the unreadable push afterwards has something to replace.
      std::string message = R"({"re":1,"ok":true,"data":)" + std::string(kLocal) + "}";
      co_await say(message);
    }
    want = Seen{{}, local_record(), kLink};
    co_await wait_seen(want);
    // The version is a number here, where a string is required.
    co_await say(R"({"ev":"local","local":{"version":7}})");
    // The earlier good record is not kept: after an unreadable push the status itself becomes
    // LocalUnreadable.
    want = Seen{{}, LocalUnreadable{}, kLink};
    co_await wait_seen(want);
    daemon_session->close_session();
    co_await link.join();
  });
  // The comparison takes in everything written since the capture began, so any further line on
  // standard error during the run would fail it too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "corvaneld's `local` push could not be read: invalid type: integer `7`, expected a string at line 1 "
            "column 34\n");
}

}  // namespace
}  // namespace corvanel::device
