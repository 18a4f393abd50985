// The place probe against real places on loopback, on a manual clock: relay
// stand-ins that answer pings and registrations, and silent places that
// take the connection and answer nothing, so the test sees when a pass
// times them and ends their timing when it chooses.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "net/relay_places.hpp"
#include "tests/support/relay_standin.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using corvanel::testing::RelayStandin;
using corvanel::testing::RelayStandinOptions;
using namespace std::chrono_literals;

// Takes connections and holds them unanswered.
class SilentPlace {
 public:
  explicit SilentPlace(asio::io_context& io) : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accepting_ = base::spawn(io.get_executor(), accept());
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::size_t connections() const { return held_.size(); }
  // Ends every held connection: their timings fail.
  void hang_up() {
    for (auto& socket : held_) socket.close();
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) held_.push_back(co_await acceptor_.async_accept(asio::use_awaitable));
  }

  tcp::acceptor acceptor_;
  std::vector<tcp::socket> held_;
  base::Task accepting_;
};

class ProbeFixture : public ::testing::Test {
 protected:
  ProbeFixture() {
    // A whole second: the retry jitter adds nothing.
    clock_.set_wall(std::chrono::system_clock::time_point(1700000000s));
    dialer_.clock = &clock_;
    dialer_.resolve = resolve_with_system;
  }

  std::shared_ptr<Places> places_at(const std::string& first, const std::vector<std::string>& relays) {
    return Places::reconcile_saved_places(first, "h-1", SavedPlaces{first, "h-1", "", relays}, nullptr);
  }

  void start_probe(std::string current, std::shared_ptr<Places> places, StartMode mode) {
    move_.reset();
    probe_ = base::spawn(io_.get_executor(), [](ProbeFixture& f, std::string current, std::shared_ptr<Places> places,
                                                StartMode mode) -> asio::awaitable<void> {
      f.move_.emplace(co_await probe_places(std::move(current), std::move(places), f.dialer_, f.context_, mode));
    }(*this, std::move(current), std::move(places), mode));
  }

  // Runs the io until `condition` holds (real time, 20 s at most).
  template <class Condition>
  bool run_until(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      io_.run_for(2ms);
    }
    return true;
  }

  // Until the probe does nothing but sleep.
  bool asleep() {
    return run_until([&] { return io_.poll() == 0 && clock_.sleepers() == 1; });
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  base::ManualClock clock_;
  RelayDialer dialer_;
  RegistrationContext context_{"h-1", "", ""};
  std::optional<ProbeMove> move_;
  base::Task probe_;
};

TEST_F(ProbeFixture, ALoneCurrentPlaceIsNotTimedUntilTheRelaysChange) {
  SilentPlace current(io_), added(io_);
  auto places = places_at(current.url(), {current.url()});
  start_probe(current.url(), places, StartMode::Soon);
  ASSERT_TRUE(asleep());
  clock_.advance(2s);
  ASSERT_TRUE(asleep());
  clock_.advance(5h);
  ASSERT_TRUE(asleep());
  EXPECT_EQ(current.connections(), 0u);

  // The most jitter: the change wakes the probe 2 + 14.985 s later.
  clock_.set_wall(clock_.wall_now() + 999us);
  places->set_relays({current.url(), added.url()});
  ASSERT_TRUE(asleep());
  clock_.advance(16984ms);
  ASSERT_TRUE(asleep());
  EXPECT_EQ(added.connections(), 0u);
  clock_.advance(1ms);
  ASSERT_TRUE(run_until([&] { return current.connections() == 1 && added.connections() == 1; }));
  const Instant timed_at = clock_.now();

  current.hang_up();
  added.hang_up();
  ASSERT_TRUE(asleep());
  EXPECT_EQ(places->last_probe(), timed_at);
  EXPECT_FALSE(move_);
}

TEST_F(ProbeFixture, APlaceThatNeverAnswersIsGivenUpWithin12Seconds) {
  SilentPlace silent(io_);
  const std::string current = "ws://127.0.0.1:1";
  auto places = places_at(current, {silent.url()});
  start_probe(current, places, StartMode::Soon);
  ASSERT_TRUE(asleep());
  clock_.advance(2s);
  ASSERT_TRUE(run_until([&] { return silent.connections() == 1; }));
  const Instant timing_from = clock_.now();
  clock_.advance(12s);
  ASSERT_TRUE(asleep());
  ASSERT_TRUE(places->last_probe());
  EXPECT_GT(*places->last_probe(), timing_from);
  EXPECT_LE(*places->last_probe(), timing_from + 12s);
  EXPECT_FALSE(move_);
}

TEST_F(ProbeFixture, AChangeWhileTimingDropsThePassAndProbesAgainSoon) {
  RelayStandin standin(RelayStandinOptions{});
  SilentPlace first(io_), second(io_);
  auto places = places_at(standin.url(), {standin.url(), first.url()});
  start_probe(standin.url(), places, StartMode::Soon);
  ASSERT_TRUE(asleep());
  clock_.advance(2s);
  // The stand-in's ping is over before the change: a ping still in flight
  // would keep the dropped pass going past the moment taken below.
  ASSERT_TRUE(run_until([&] { return first.connections() == 1 && standin.state().pings_ended == 1; }));

  places->set_relays({second.url(), standin.url()});
  first.hang_up();
  ASSERT_TRUE(asleep());
  const Instant dropped_at = clock_.now();
  EXPECT_EQ(places->last_probe(), std::nullopt);

  clock_.advance(1999ms);
  ASSERT_TRUE(asleep());
  EXPECT_EQ(second.connections(), 0u);
  clock_.advance(1ms);
  ASSERT_TRUE(run_until([&] { return second.connections() == 1; }));
  second.hang_up();
  // The pass then pings the stand-in on its own thread; while that ping is
  // in flight the loop looks asleep too.
  ASSERT_TRUE(run_until([&] { return places->last_probe().has_value(); }));
  ASSERT_TRUE(asleep());
  EXPECT_EQ(places->last_probe(), dropped_at + 2s);
  // The stand-in answered and the silent place did not: it is tried first.
  EXPECT_EQ(places->next_place({}), standin.url());
  EXPECT_FALSE(move_);
}

TEST_F(ProbeFixture, MovesToTheListedPlaceAndTheNextProbeKeepsItsSpacing) {
  RelayStandin old_place(RelayStandinOptions{}), nearer(RelayStandinOptions{});
  SilentPlace silent(io_);
  // The current place is no longer listed: the place that answers wins.
  auto places = places_at(old_place.url(), {nearer.url(), silent.url()});
  start_probe(old_place.url(), places, StartMode::Soon);
  ASSERT_TRUE(asleep());
  clock_.advance(2s);
  ASSERT_TRUE(run_until([&] { return silent.connections() == 1; }));
  const Instant probed_at = clock_.now();
  silent.hang_up();
  ASSERT_TRUE(run_until([&] { return move_.has_value(); }));
  EXPECT_EQ(move_->place, nearer.url());
  // The stand-in records the link once its side of the upgrade is done, a
  // moment after the computer's side may have gone on.
  EXPECT_TRUE(run_until([&] { return nearer.state().connected("h-1"); }));
  EXPECT_EQ(old_place.state().registrations.size(), 0u);
  EXPECT_EQ(places->last_probe(), probed_at);
  // A probe never records the move itself.
  EXPECT_FALSE(places->relay_status().connected);
  EXPECT_EQ(places->best_place(), old_place.url());

  clock_.advance(60s);
  start_probe(nearer.url(), places, StartMode::Normal);
  ASSERT_TRUE(asleep());
  clock_.advance(239s);
  ASSERT_TRUE(asleep());
  EXPECT_EQ(silent.connections(), 1u);
  clock_.advance(1s);
  ASSERT_TRUE(run_until([&] { return silent.connections() == 2; }));
  EXPECT_EQ(clock_.now(), probed_at + 300s);
}

}  // namespace
}  // namespace corvanel::net
