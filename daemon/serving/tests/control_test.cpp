// The control stream over a real session from a device: answers, requests
// in pieces, the 4 MiB limit and the connection's 8 MiB for unfinished
// requests, what is not a request, events after `list`, the computer's
// status and what waits while a request is answered, and the admission of
// a team viewer, and the `push` and `away` requests of a paired phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "core/hex.hpp"
#include "daemon/host/devices.hpp"
#include "daemon/push/push.hpp"
#include "daemon/serving/control.hpp"
#include "daemon/serving/events.hpp"
#include "daemon/serving/tests/served_fixture.hpp"
#include "net/pieces.hpp"
#include "net/tests/run_async.hpp"
#include "net/tests/session_fixture.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::DeviceStream;
using testing::open_stream;
using testing::Served;

// A terminal list of one row with this id.
json::array rows_named(std::string id) { return json::array{json::object{{"id", std::move(id)}}}; }

// Builds a request of exactly `length` bytes by padding its text with x. For id 3 and length 20000
// the head takes 28 bytes and the tail 2, which leaves 19970 for padding. `length` must cover head
// and tail, or the unsigned subtraction wraps round.
std::string sized_request(std::uint64_t id, std::size_t length) {
  std::string head = R"({"id":)" + std::to_string(id) + R"(,"op":"size","text":")";
  std::string tail = R"("})";
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

// A hello on `other` answered: what was sent before it on the same session
// has reached the computer.
asio::awaitable<void> round_trip(DeviceStream& other) {
  co_await other.send(R"({"id":99,"op":"hello"})");
  (void)co_await other.next_json();
}

// "answered" or "reset:<reason>".
asio::awaitable<std::string> outcome(DeviceStream& stream) {
  auto message = co_await stream.next();
  // A reset is told apart from a normal end, so a test can tell a refused request from a stream
  // that simply closed.
  if (auto* reset = std::get_if<DeviceStream::Reset>(&message)) co_return "reset:" + reset->reason;
  co_return std::holds_alternative<std::string>(message) ? "answered" : "ended";
}

class Control : public ::testing::Test {
 protected:
  // Runs a test body as this computer's own client, with one control stream already open. `body`
  // is kept in this frame while its coroutine runs, because a coroutine lambda reads its captures
  // from the closure and not from its own frame.
  template <class Body>
  void run(Body body) {
    net::testing::run_async(io, [&]() -> asio::awaitable<void> {
      net::Session device = co_await served.local_device();
      DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
      co_await body(device, control);
      device.close_session();
    });
  }

  asio::io_context io;
  base::SystemClock clock;
  // Declared after `clock` because members are built in that order and this one is handed the
  // clock.
  Served served{clock};
};

TEST_F(Control, AnswersWholeRequestsAndRequestsInPieces) {
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    co_await control.send(R"({"id":1,"op":"hello"})");
    // Comparing the serialized text also pins the order of the keys, since Boost.JSON keeps
    // members in the order in which they were parsed.
    EXPECT_EQ(json::serialize(co_await control.next_json()), R"({"data":{"name":"test computer"},"ok":true,"re":1})");

    // What is not a request is dropped without an answer.
    co_await control.send("not json");
    // The next answer carries id 2, which shows that the bad text before it produced no message of
    // its own.
    co_await control.send(R"({"id":2,"op":"nothing-like-it"})");
    EXPECT_EQ(json::serialize(co_await control.next_json()), R"({"error":"unknown op","ok":false,"re":2})");

    co_await control.send_in_pieces(sized_request(3, 20000));
    EXPECT_EQ((co_await control.next_json()).at("re"), 3);
  });
}

TEST_F(Control, RequestsUpTo4MiBAreAnsweredAndLongerOnesReset) {
  run([&](net::Session& device, DeviceStream& control) -> asio::awaitable<void> {
    // Exactly kMaxRequest bytes still pass; the request one byte longer, sent below on the same
    // stream, is the first size that resets it.
    co_await control.send_in_pieces(sized_request(1, kMaxRequest));
    json::value answer = co_await control.next_json();
    EXPECT_EQ(answer.at("re"), 1);
    EXPECT_EQ(answer.at("ok"), true);

    co_await control.send_in_pieces(sized_request(2, kMaxRequest + 1));
    EXPECT_EQ(co_await control.reset_reason(), "control request exceeds 4 MiB");

    // Pieces that pass the limit before their last one are reset the same way.
    DeviceStream second = co_await open_stream(device, R"({"kind":"control"})");
    // The opening takes 28 bytes, so with kMaxRequest more the text is already over the limit
    // before the 0x01 is added. Its JSON never closes, so the reset has to come from counting the
    // bytes and not from reading a finished request.
    std::string endless = std::string(R"({"id":3,"op":"size","text":")") + std::string(kMaxRequest, 'y');
    co_await second.send_in_pieces(endless + "\x01");
    EXPECT_EQ(co_await second.reset_reason(), "control request exceeds 4 MiB");
  });
}

// Each stream's request stays unfinished, just short of 4 MiB: two fit in the
// connection's 8 MiB, the third passes it. Whichever stream's piece crosses
// is reset; the others finish, and the shares come back once answered.
TEST_F(Control, UnfinishedRequestsOfOneConnectionStayWithin8MiB) {
  run([&](net::Session& device, DeviceStream& first) -> asio::awaitable<void> {
    std::string head = R"({"id":1,"op":"size","text":")";
    // The padding fills the text to exactly 1023 whole pieces, so no short piece appears before
    // the trailing 0x01.
    head += std::string(1023 * net::kPieceSize - head.size(), 'x');
    // Full pieces and a bare 0x01 last: more is always to come.
    const std::string unfinished = head + "\x01";
    const std::string rest = R"("})";

    DeviceStream second = co_await open_stream(device, R"({"kind":"control"})");
    DeviceStream third = co_await open_stream(device, R"({"kind":"control"})");
    std::vector<DeviceStream*> streams{&first, &second, &third};
    // All three beginnings are sent before any ending, so that the unfinished requests compete for
    // the connection's budget at the same time.
    for (DeviceStream* stream : streams) co_await stream->send_in_pieces(unfinished);
    for (DeviceStream* stream : streams) co_await stream->send(rest);
    std::vector<std::string> seen;
    for (DeviceStream* stream : streams) {
      std::string got = co_await outcome(*stream);
      seen.push_back(got);
    }
    // Which of the three streams crosses the limit depends on how their pieces interleave. Sorting
    // removes that order and leaves the fact that matters: two answers and one reset.
    std::sort(seen.begin(), seen.end());
    const std::vector<std::string> expected{"answered", "answered", "reset:control request exceeds 4 MiB"};
    EXPECT_EQ(seen, expected);

    // Both answered and the reset one's shares are free again.
    DeviceStream fourth = co_await open_stream(device, R"({"kind":"control"})");
    DeviceStream fifth = co_await open_stream(device, R"({"kind":"control"})");
    // Two requests of this size nearly fill the budget. If any of the first three streams had kept
    // its share, one of these two would be reset instead of answered.
    co_await fourth.send_in_pieces(unfinished);
    co_await fifth.send_in_pieces(unfinished);
    co_await fourth.send(rest);
    co_await fifth.send(rest);
    EXPECT_EQ(co_await outcome(fourth), "answered");
    EXPECT_EQ(co_await outcome(fifth), "answered");
  });
}

// What is not a JSON object gets no answer, and the stream goes on.
TEST_F(Control, WhatIsNotARequestObjectIsDroppedWithoutAnAnswer) {
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    const std::vector<std::string> inputs{"[]", R"([7, false, "hello"])", R"([{"id":1,"op":"hello"}])",
                                          "5", "null", R"("hello")", "not json", "{"};
    std::uint64_t id = 1;
    for (const std::string& input : inputs) {
      co_await control.send(input);
      std::string request = R"({"id":)" + std::to_string(id) + R"(,"op":"hello"})";
      // A valid hello follows each bad input. If the bad one had been answered, that answer would
      // arrive first and its id would not match. The array holding a hello with id 1 is the third
      // input, where id 3 is expected, so unwrapping the array would show up as well.
      co_await control.send(request);
      json::value answer = co_await control.next_json();
      EXPECT_EQ(answer.at("re"), id) << input;
      ++id;
    }
  });
}

// The loop is held answering "wait" while a status change and a request
// both come in: once it is free, neither is lost.
TEST_F(Control, WhatComesInWhileARequestIsAnsweredIsAllServed) {
  run([&](net::Session& device, DeviceStream& control) -> asio::awaitable<void> {
    DeviceStream other = co_await open_stream(device, R"({"kind":"control"})");
    // Asking for `local` makes this stream follow the status. Its answer and the first event are
    // both read here, so that later messages can be counted exactly.
    co_await control.send(R"({"id":1,"op":"local"})");
    EXPECT_EQ((co_await control.next_json()).at("re"), 1);
    EXPECT_EQ((co_await control.next_json()).at("ev"), "local");

    co_await control.send(R"({"id":2,"op":"wait"})");
    // Makes sure the "wait" request has arrived and holds the loop before anything else is sent;
    // otherwise the change below might be handled before the wait began.
    co_await round_trip(other);
    Key phone{};
    phone[0] = 0x42;
    EXPECT_TRUE(add_device(served.home().paths(), "phone", phone).ok());
    co_await publish_local_status(*served.host());
    co_await control.send(R"({"id":3,"op":"hello"})");
    // The second request must also have come in before the gate opens, or the test would not show
    // that it was kept while the loop was busy.
    co_await round_trip(other);
    served.open_gate();

    EXPECT_EQ(json::serialize(co_await control.next_json()), R"({"data":"opened","ok":true,"re":2})");
    // The status event and the answer to request 3 may come in either order, so both are collected
    // and sorted. An event has no "re" member, which is how the two are told apart.
    std::vector<std::string> seen;
    for (int i = 0; i < 2; ++i) {
      json::value message = co_await control.next_json();
      if (message.as_object().contains("re")) {
        seen.push_back("re " + json::serialize(message.at("re")));
      } else {
        seen.push_back(std::string(message.at("local").at("devices").at(0).at("name").as_string()));
      }
    }
    std::sort(seen.begin(), seen.end());
    const std::vector<std::string> expected{"phone", "re 3"};
    EXPECT_EQ(seen, expected);
  });
}

// A build takes its number when it starts, not when it is published. A build that started earlier
// and finished later must therefore not replace the newer list.
TEST_F(Control, TermsEventsFollowListAndNeverGoBackToAnOlderBuild) {
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    HostContext& host = *served.host();
    // Before any `list` the client gets no terms events.
    publish_terms(host, rows_named("before"), host.terms_feed.start_build());
    co_await control.send(R"({"id":1,"op":"list"})");
    EXPECT_EQ(json::serialize(co_await control.next_json()), R"({"complete":true,"data":[],"ok":true,"re":1})");

    // `slow` gets its number first but is published after `fast`, so its rows are out of date by
    // the time they arrive.
    std::uint64_t slow = host.terms_feed.start_build();
    std::uint64_t fast = host.terms_feed.start_build();
    publish_terms(host, rows_named("fast"), fast);
    publish_terms(host, rows_named("slow"), slow);
    publish_terms(host, rows_named("last"), host.terms_feed.start_build());
    // Lists published close together may be merged, so the test does not insist on seeing "fast".
    // It reads until "last" and checks that neither the stale list nor the one from before the
    // subscription shows up on the way.
    for (;;) {
      json::value event = co_await control.next_json();
      EXPECT_EQ(event.at("ev"), "terms");
      EXPECT_EQ(event.at("complete"), true);
      if (!event.is_object()) break;
      std::string id(event.at("terms").at(0).at("id").as_string());
      EXPECT_NE(id, "slow");
      EXPECT_NE(id, "before");
      if (id == "last") break;
    }
  });
}

TEST_F(Control, LargeTermsEventsGoInPiecesOnlyToClientsThatJoinThem) {
  run([&](net::Session& device, DeviceStream& control) -> asio::awaitable<void> {
    HostContext& host = *served.host();
    DeviceStream whole = co_await open_stream(device, R"({"kind":"control"})");
    // Only this stream says that it can join pieces; the request on `whole` leaves `parts` out.
    co_await control.send(R"({"id":1,"op":"list","parts":true})");
    (void)co_await control.next_json();
    co_await whole.send(R"({"id":1,"op":"list"})");
    (void)co_await whole.next_json();

    // An id of 70000 bytes alone is more than kReplyLimit's 60000, so this list cannot go out as
    // one message.
    publish_terms(host, rows_named(std::string(70000, 'z')), host.terms_feed.start_build());
    publish_terms(host, rows_named("small"), host.terms_feed.start_build());
    json::value first = co_await control.next_json();
    // The small list may overtake the large one before it is sent, so the client that joins pieces
    // may see either of them first.
    EXPECT_TRUE(first.at("terms").at(0).at("id") == "small" ||
                first.at("terms").at(0).at("id").as_string().size() == 70000);
    // The client without pieces never sees the list it could not read.
    EXPECT_EQ((co_await whole.next_json()).at("terms").at(0).at("id"), "small");
  });
}

TEST_F(Control, LocalAnswersTheComputerStatusAndFollowsIt) {
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    co_await control.send(R"({"id":1,"op":"local"})");
    json::value answer = co_await control.next_json();
    const json::object& status = answer.at("data").as_object();
    EXPECT_EQ(status.at("awake"), "off");
    EXPECT_EQ(status.at("holding"), false);
    EXPECT_EQ(status.at("relay").at("configured"), false);
    EXPECT_EQ(status.at("devices"), json::array());
    // The first listener's answer stored the first status: it follows as an event.
    EXPECT_EQ((co_await control.next_json()).at("local"), answer.at("data"));

    // A paired device appears in the next local event.
    Key phone{};
    phone[0] = 0x42;
    EXPECT_TRUE(add_device(served.home().paths(), "phone", phone).ok());
    // Writing the device list does not by itself reach the stream in this test; the status is
    // published explicitly after the change.
    co_await publish_local_status(*served.host());
    json::value event = co_await control.next_json();
    EXPECT_EQ(event.at("ev"), "local");
    EXPECT_EQ(event.at("local").at("devices").at(0).at("name"), "phone");
    EXPECT_EQ(event.at("local").at("devices").at(0).at("here"), false);
  });
}

TEST_F(Control, ALongStatusGoesInPiecesOrWithItsDeviceListCut) {
  std::vector<Device> devices;
  // Each name is at least 108 bytes long, so the 700 names alone come to 75600 bytes or more, well
  // past the 60000 that fit in one message.
  for (int i = 0; i < 700; ++i) {
    devices.push_back(Device{"device " + std::to_string(i) + std::string(100, 'n'), std::string(64, 'a'), 1, 0});
  }
  ASSERT_TRUE(save_devices(served.home().paths(), devices).ok());
  run([&](net::Session& device, DeviceStream& whole) -> asio::awaitable<void> {
    co_await whole.send(R"({"id":1,"op":"local"})");
    json::value answer = co_await whole.next_json();
    // The client that did not ask for pieces gets a shortened answer, and "more" tells it that the
    // list goes on.
    EXPECT_EQ(answer.at("data").at("more"), true);
    json::value first = co_await whole.next_json();
    EXPECT_EQ(first.at("ev"), "local");

    DeviceStream pieces = co_await open_stream(device, R"({"kind":"control"})");
    co_await pieces.send(R"({"id":2,"op":"local","parts":true})");
    // With `parts` set nothing is cut, so all 700 devices are expected in the joined answer.
    EXPECT_EQ((co_await pieces.next_json()).at("data").at("devices").as_array().size(), 700u);

    devices.push_back(Device{"one more", std::string(64, 'b'), 1, 0});
    EXPECT_TRUE(save_devices(served.home().paths(), devices).ok());
    co_await publish_local_status(*served.host());
    // This stream was not the first listener, so no extra event follows its answer; the next
    // message is already the one with 701 devices.
    auto event = co_await pieces.next();
    EXPECT_GT(std::get<std::string>(event).size(), kReplyLimit);
    EXPECT_EQ(json::parse(std::get<std::string>(event)).at("local").at("devices").as_array().size(), 701u);
    auto cut = co_await whole.next();
    std::string text = std::get<std::string>(cut);
    EXPECT_LE(text.size(), kReplyLimit);
    std::size_t kept = json::parse(text).at("local").at("devices").as_array().size();
    // The upper bound shows that the list was cut, and the lower bound that a good part of it was
    // kept and not the whole list dropped.
    EXPECT_GT(kept, 200u);
    EXPECT_LT(kept, 701u);
  });
}

// This fixture never sets a push state on the host, so both requests meet the same refusal.
// PushRequests below sets one.
TEST_F(Control, PushNeedsAComputerThatSendsNotifications) {
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    co_await control.send(R"({"id":1,"op":"push","token":"t"})");
    EXPECT_EQ((co_await control.next_json()).at("error"), "this computer is not set up to send notifications");
    co_await control.send(R"({"id":2,"op":"away","away":true})");
    EXPECT_EQ((co_await control.next_json()).at("error"), "this computer is not set up to send notifications");
  });
}

// A team viewer's connection, served straight from its session.
TEST(TeamViewer, IsRefusedWhatChangesAndToldItOnlyWatches) {
  asio::io_context io;
  base::SystemClock clock;
  Served served(clock);
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto pair = net::testing::connect_sessions(io, clock);
    auto executor = co_await asio::this_coro::executor;
    // The setup names a role but no grant and no device key, so routing finds no lease to check
    // when a stream opens and the viewer's role alone decides what is refused.
    base::spawn(executor, serve_session(served.host(), std::move(pair.computer),
                                        ConnectionSetup{records::TeamRole::viewer, std::nullopt, std::nullopt},
                                        served.services(), clock))
        .detach();
    DeviceStream control = co_await open_stream(pair.device, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"hello"})");
    EXPECT_EQ(json::serialize(co_await control.next_json()),
              R"({"data":{"name":"test computer","permission":"viewer","readOnly":true,"team":true},"ok":true,"re":1})");
    // These operations differ in what they do, yet a viewer must get the same permission text for
    // each; printing `op` names the one that fails.
    for (const char* op : {"kill", "local", "queue", "push"}) {
      co_await control.send(std::string(R"({"id":2,"op":")") + op + R"("})");
      EXPECT_EQ((co_await control.next_json()).at("error"), "not allowed by your team computer permission") << op;
    }
    // Routing refuses this before it looks for a port body, so the reason is the permission text
    // and not "unknown stream kind".
    DeviceStream port = co_await open_stream(pair.device, R"({"kind":"port","port":8080})");
    EXPECT_EQ(co_await port.reset_reason(), "not allowed by your team computer permission");
    pair.device.close_session();
  });
}

// A paired device's connection lasts while devices.json lists it; a list
// that cannot be read keeps the last answer.
TEST(DeviceAccess, EndsWhenTheListNoLongerHoldsTheDevice) {
  asio::io_context io;
  base::SystemClock clock;
  Served served(clock);
  Key phone{};
  phone[31] = 7;
  ASSERT_TRUE(add_device(served.home().paths(), "phone", phone).ok());
  // Starts before the connection does, so the comparison at the end covers everything logged while
  // it was served.
  testing::CapturedStderr log;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto pair = net::testing::connect_sessions(io, clock);
    auto executor = co_await asio::this_coro::executor;
    base::spawn(executor, serve_session(served.host(), std::move(pair.computer),
                                        ConnectionSetup{std::nullopt, std::nullopt, phone}, served.services(), clock))
        .detach();
    DeviceStream control = co_await open_stream(pair.device, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"hello"})");
    EXPECT_EQ((co_await control.next_json()).at("re"), 1);
    // The hello has been answered by now, so the connection must already be counted under the
    // phone's key.
    EXPECT_EQ(served.host()->presence->snapshot().count(phone), 1u);

    testing::write_file(served.home().file("devices.json"), "{ not a list");
    // 2.5 seconds is longer than the 2-second beat of the re-check, so at least one check meets
    // the unreadable file before the next request is sent.
    co_await clock.sleep_for(std::chrono::milliseconds(2500));
    co_await control.send(R"({"id":2,"op":"hello"})");
    EXPECT_EQ((co_await control.next_json()).at("re"), 2);

    // An empty list is readable and no longer names the phone, unlike the broken file above, so
    // this is what ends access.
    EXPECT_TRUE(save_devices(served.home().paths(), {}).ok());
    // A revoked session sends nothing more: the device sees its link end.
    EXPECT_EQ(co_await control.reset_reason(), "connection closed");
  });
  // The exact text shows that the end was logged once and that the unreadable file added no line.
  EXPECT_EQ(log.text(), "device access ended\n");
  EXPECT_TRUE(served.host()->presence->snapshot().empty());
}

// The re-check keeps its own 2-second beat however often the device opens
// streams: each opening must not put the next check off.
TEST(DeviceAccess, EndsOnTimeWhileTheDeviceKeepsOpeningStreams) {
  asio::io_context io;
  base::ManualClock clock;
  // The served computer runs on the manual clock, which moves only when the test advances it. The
  // final wait needs a clock that runs by itself, or its timeout could never expire.
  base::SystemClock real;
  Served served(clock);
  Key phone{};
  phone[31] = 9;
  ASSERT_TRUE(add_device(served.home().paths(), "phone", phone).ok());
  testing::CapturedStderr log;
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto pair = net::testing::connect_sessions(io, clock);
    auto executor = co_await asio::this_coro::executor;
    base::spawn(executor, serve_session(served.host(), std::move(pair.computer),
                                        ConnectionSetup{std::nullopt, std::nullopt, phone}, served.services(), clock))
        .detach();
    DeviceStream control = co_await open_stream(pair.device, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"hello"})");
    EXPECT_EQ((co_await control.next_json()).at("re"), 1);
    EXPECT_TRUE(save_devices(served.home().paths(), {}).ok());

    // A stream every 300 ms, each one refused before the clock moves on,
    // until the check at 2 s has cut the connection (or 3 s have passed).
    int refused = 0;
    for (int step = 0; step < 10; ++step) {
      // Ten steps of 300 ms make 3 seconds. The check due at 2 seconds falls within the seventh
      // step, when the clock goes from 1.8 to 2.1.
      clock.advance(std::chrono::milliseconds(300));
      auto opened = co_await pair.device.request_stream(testing::bytes_of(R"({"kind":"nothing"})"));
      if (!opened) break;
      std::string reason = co_await DeviceStream(std::move(*opened)).reset_reason();
      if (reason != "unknown stream kind") break;
      ++refused;
    }
    // The six steps from 0.3 to 1.8 seconds come before the check, so each of them must still be
    // refused in the normal way. Fewer would mean that the connection was cut too early.
    EXPECT_GE(refused, 6);
    // Had each opening put the check off, the loop would finish with the connection still alive,
    // and this wait would run out and fail the test.
    auto ended = co_await base::timeout(real, std::chrono::seconds(10), control.reset_reason());
    // A close with the device's last stream still unread arrives as a reset.
    EXPECT_TRUE(ended == "connection closed" || ended == "Connection reset by peer")
        << (ended ? *ended : "the connection outlived its device");
  });
  EXPECT_EQ(log.text(), "device access ended\n");
}

// A paired phone on a computer that sends notifications, served straight
// from its session.
class PushRequests : public ::testing::Test {
 protected:
  // The phone is listed before any connection starts, because a served device has to be in that
  // list to keep its access.
  PushRequests() {
    phone[31] = 5;
    EXPECT_TRUE(add_device(served.home().paths(), "phone", phone).ok());
    served.host()->push_state.set(push.state);
  }

  template <class Body>
  void run(Body body) {
    net::testing::run_async(io, [&]() -> asio::awaitable<void> {
      auto pair = net::testing::connect_sessions(io, clock);
      auto executor = co_await asio::this_coro::executor;
      base::spawn(executor, serve_session(served.host(), std::move(pair.computer),
                                          ConnectionSetup{std::nullopt, std::nullopt, phone}, served.services(), clock))
          .detach();
      DeviceStream control = co_await open_stream(pair.device, R"({"kind":"control"})");
      co_await body(pair.device, control);
      pair.device.close_session();
    });
  }

  // The phone's count of live connections, once it reads `expected` (or
  // five seconds have passed).
  asio::awaitable<int> live_count(int expected) {
    // Uses the steady clock for the deadline, so a count that never arrives ends in a failed
    // comparison with the last value seen and not in a hanging test.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      PresenceCounts counts = served.host()->presence->counts_of(phone);
      // A connection marked away is still open, so it is taken off the open ones: one open and one
      // away make a live count of 0.
      int count = counts.open - counts.away;
      if (count == expected || std::chrono::steady_clock::now() > end) co_return count;
      co_await clock.sleep_for(std::chrono::milliseconds(5));
    }
  }

  asio::io_context io;
  base::SystemClock clock;
  Served served{clock};
  Key phone{};
  // Declared last because it is built from the served home, the clock and the host's presence.
  LoadedPush push = load_push_state(served.home().paths(), false, "studio", clock, served.host()->presence);
};

TEST_F(PushRequests, RegisterAnswersAsThePhoneExpects) {
  const std::string sub(64, 'c');
  struct Case {
    std::string request;
    std::string answer;
  };
  // The order matters. The first case registers the phone, the next three are refused, and the
  // last registers it again with a new token and a subscription.
  const Case cases[] = {
      {R"({"id":1,"op":"push","token":"phone-token-00001","os":"ios","lang":"fr","detail":true})",
       R"({"data":null,"ok":true,"re":1})"},
      {R"({"id":2,"op":"push","token":"phone-token-00001","os":"iOS"})",
       R"({"error":"notifications are for iOS and Android","ok":false,"re":2})"},
      {R"({"id":3,"op":"push","token":"short","os":"android"})",
       R"({"error":"that is not an address notifications can be sent to","ok":false,"re":3})"},
      {R"({"id":4,"op":"push","token":"phone-token-00001","os":"android","subscription":"abc"})",
       R"({"error":"invalid push registration","ok":false,"re":4})"},
      {R"({"id":5,"op":"push","token":"phone-token-00002","os":"android","subscription":")" + sub + R"("})",
       R"({"data":{"scoped":true},"ok":true,"re":5})"},
  };
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    for (const Case& c : cases) {
      co_await control.send(c.request);
      EXPECT_EQ(json::serialize(co_await control.next_json()), c.answer) << c.request;
    }
  });
  // The second registration replaced the first: one per device.
  ASSERT_EQ(push.state->regs.size(), 1u);
  // The expected value leaves the other members at their defaults, so the language and detail sent
  // with the first registration must not carry over into the second.
  EXPECT_EQ(push.state->regs[0], (Reg{.subscription = sub, .device = hex::encode(phone),
                                      .token = "phone-token-00002", .os = "android"}));
  // Checks the file as well, since a registration held only in memory would be gone after a
  // restart.
  EXPECT_NE(testing::read_file(served.home().file("push.json")).find("phone-token-00002"), std::string::npos);
}

TEST_F(PushRequests, AwayTakesTheConnectionOutOfTheCountOnce) {
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    co_await control.send(R"({"id":1,"op":"hello"})");
    (void)co_await control.next_json();
    EXPECT_EQ(co_await live_count(1), 1);
    // Repeats each state to show that only a change counts: the expected live counts are 0, 0, 1,
    // 1 and 0. A second "away" counted again would give -1.
    for (bool away : {true, true, false, false, true}) {
      co_await control.send(std::string(R"({"id":2,"op":"away","away":)") + (away ? "true" : "false") + "}");
      EXPECT_EQ(json::serialize(co_await control.next_json()), R"({"data":null,"ok":true,"re":2})");
      EXPECT_EQ(co_await live_count(away ? 0 : 1), away ? 0 : 1);
    }
  });
  // Away when the connection ended: not taken out a second time, so a
  // second connection counts again.
  run([&](net::Session&, DeviceStream& control) -> asio::awaitable<void> {
    co_await control.send(R"({"id":1,"op":"hello"})");
    (void)co_await control.next_json();
    EXPECT_EQ(co_await live_count(1), 1);
  });
  EXPECT_TRUE(served.host()->presence->snapshot().empty());
}

// The host does have a push state here, so the refusal comes from the connection: a client of this
// computer itself has no paired device key to register under.
TEST_F(PushRequests, ThisComputersOwnClientsHaveNoPushPresence) {
  net::testing::run_async(io, [&]() -> asio::awaitable<void> {
    net::Session device = co_await served.local_device();
    DeviceStream control = co_await open_stream(device, R"({"kind":"control"})");
    co_await control.send(R"({"id":1,"op":"push","token":"phone-token-00001","os":"ios"})");
    EXPECT_EQ((co_await control.next_json()).at("error"), "this computer is not set up to send notifications");
    device.close_session();
  });
}

}  // namespace
}  // namespace corvanel::daemon
