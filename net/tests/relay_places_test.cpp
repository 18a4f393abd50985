// The relay places as the relay loop, the status report and the hello answer
// see them: which saved record is kept, the trial order, which announced
// places are taken, when the record is saved and the probe woken, and the
// decision to move to a nearer place.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/relay_places.hpp"

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;
using Places_ = std::shared_ptr<Places>;
using List = std::vector<std::string>;

const char* kFirst = "wss://relay.example.net";

// Counts the saves and keeps what each one saw of the places while it ran.
struct Saves {
  std::vector<SavedPlaces> records;
  std::vector<List> orders;
};

Places_ open_places(std::string_view url, std::optional<SavedPlaces> saved, Saves* saves = nullptr) {
  auto holder = std::make_shared<std::weak_ptr<Places>>();
  Places::Save save;
  if (saves) {
    save = [saves, holder](const SavedPlaces& record) {
      saves->records.push_back(record);
      // Would deadlock if the places still held their lock.
      if (auto places = holder->lock()) saves->orders.push_back(places->ordered_places());
    };
  }
  auto places = Places::reconcile_saved_places(url, "h-1", std::move(saved), save);
  *holder = places;
  return places;
}

// True when a wake-up is waiting for the probe (and takes it).
bool woken(Places& places) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await places.changed().notified();
        done = true;
      },
      boost::asio::detached);
  io.poll();
  io.stop();
  return done;
}

TEST(Places, ReconcilesTheSavedRecord) {
  const SavedPlaces saved{kFirst, "h-1", "wss://eu.example.net", {"wss://eu.example.net", "wss://us.example.net"}};
  const struct {
    const char* name;
    const char* url;
    std::optional<SavedPlaces> saved;
    List order;
  } cases[] = {
      {"nothing saved", "wss://relay.example.net", std::nullopt, {kFirst}},
      {"a record of this relay and host", "wss://relay.example.net", saved,
       {"wss://eu.example.net", "wss://us.example.net"}},
      {"the configured url ends in slashes", "wss://relay.example.net//", saved,
       {"wss://eu.example.net", "wss://us.example.net"}},
      {"another relay", "wss://other.example.net", saved, {"wss://other.example.net"}},
      {"another host id", "wss://relay.example.net",
       SavedPlaces{kFirst, "h-2", saved.at, saved.relays}, {kFirst}},
      {"a saved first with a slash is not trimmed", "wss://relay.example.net",
       SavedPlaces{"wss://relay.example.net/", "h-1", saved.at, saved.relays}, {kFirst}},
  };
  for (const auto& c : cases) {
    Saves saves;
    auto places = open_places(c.url, c.saved, &saves);
    EXPECT_EQ(places->ordered_places(), c.order) << c.name;
    EXPECT_EQ(places->best_place(), c.order.front()) << c.name;
    EXPECT_TRUE(saves.records.empty()) << c.name;
    EXPECT_EQ(places->relay_status().connected, false) << c.name;
  }
}

TEST(Places, SavedRelaysAreTakenAsStored) {
  // Not filtered again: the record was filtered when it was made.
  auto places = open_places(kFirst, SavedPlaces{kFirst, "h-1", "", {"ws://plain.example.net", "wss://x.other"}});
  EXPECT_EQ(places->ordered_places(), (List{kFirst, "ws://plain.example.net", "wss://x.other"}));
}

TEST(Places, TrialOrder) {
  const struct {
    const char* name;
    const char* at;
    List relays;
    List order;
  } cases[] = {
      {"not registered yet", "", {"wss://a.example.net", kFirst}, {kFirst, "wss://a.example.net"}},
      {"at a listed place, first unlisted", "wss://b.example.net", {"wss://a.example.net", "wss://b.example.net"},
       {"wss://b.example.net", "wss://a.example.net"}},
      {"at a listed place, first listed", "wss://b.example.net", {kFirst, "wss://b.example.net"},
       {"wss://b.example.net", kFirst}},
      {"at an unlisted place", "wss://c.example.net", {"wss://a.example.net"},
       {"wss://c.example.net", "wss://a.example.net"}},
      {"at first, nothing listed", kFirst, {}, {kFirst}},
  };
  for (const auto& c : cases) {
    auto places = open_places(kFirst, SavedPlaces{kFirst, "h-1", c.at, c.relays});
    EXPECT_EQ(places->ordered_places(), c.order) << c.name;
    EXPECT_EQ(places->best_place(), c.order.front()) << c.name;
  }
}

TEST(Places, FiltersTheAnnouncedPlaces) {
  const struct {
    const char* name;
    const char* first;
    List announced;
    List relays;
  } cases[] = {
      {"a secure relay takes only wss", kFirst,
       {"ws://a.example.net", "wss://b.example.net", "http://c.example.net", "b.example.net"},
       {"wss://b.example.net"}},
      {"a plain relay takes both", "ws://relay.example.net", {"ws://a.example.net", "wss://b.example.net"},
       {"ws://a.example.net", "wss://b.example.net"}},
      {"trailing slashes go, and then duplicates", kFirst,
       {"wss://a.example.net//", "wss://a.example.net", "wss://b.example.net/", "wss://a.example.net/"},
       {"wss://a.example.net", "wss://b.example.net"}},
      {"the configured host, another port, a path", kFirst,
       {"wss://relay.example.net:8443", "wss://eu.relay.example.net/r/"},
       {"wss://relay.example.net:8443", "wss://eu.relay.example.net/r"}},
      {"names are compared without case", kFirst, {"wss://EU.Example.NET"}, {"wss://EU.Example.NET"}},
      {"other domains are dropped", kFirst,
       {"wss://evil.net", "wss://example.net.evil.net", "wss://badexample.net", "wss://example.net",
        "wss://a.example.net.", "wss://93.184.216.34", "wss://", "wss://[::1]"},
       {}},
      {"a name under the configured parent only", "wss://example.net",
       {"wss://example.net:1", "wss://a.example.net", "wss://other.net"},
       {"wss://example.net:1", "wss://a.example.net"}},
      {"an address only as itself", "ws://127.0.0.1:9000",
       {"ws://127.0.0.1:9001", "ws://127.0.0.2", "ws://localhost:9000", "ws://1.127.0.0.1"},
       {"ws://127.0.0.1:9001"}},
      {"an IPv6 address only as itself", "wss://[::1]:9000", {"wss://[::1]:9001", "wss://[::2]:9000"},
       {"wss://[::1]:9001"}},
      {"a one-label name only as itself", "ws://localhost:80", {"ws://localhost:81", "ws://a.localhost"},
       {"ws://localhost:81"}},
      {"an empty list empties the relays", kFirst, {}, {}},
  };
  for (const auto& c : cases) {
    auto places = open_places(c.first, SavedPlaces{c.first, "h-1", "", {"wss://old.example.net"}});
    places->set_relays(c.announced);
    EXPECT_EQ(places->relays(), c.relays) << c.name;
  }
}

TEST(Places, LogsEachForeignPlaceOnce) {
  auto places = open_places(kFirst, std::nullopt);
  ::testing::internal::CaptureStderr();
  places->set_relays({"wss://evil.net", "wss://a.example.net", "wss://evil.net/"});
  places->set_relays({"wss://evil.net", "ws://plain.evil.net", "wss://[::1]"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ignoring relay place wss://evil.net: not under example.net\n"
            "ignoring relay place wss://[::1]: not under example.net\n");
  EXPECT_EQ(places->relays(), List{});

  auto local = open_places("ws://127.0.0.1:9000", std::nullopt);
  ::testing::internal::CaptureStderr();
  local->set_relays({"ws://127.0.0.2:9000"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ignoring relay place ws://127.0.0.2:9000: not under 127.0.0.1\n");
}

TEST(Places, SavesAndWakesOnlyOnChange) {
  Saves saves;
  auto places = open_places(kFirst, std::nullopt, &saves);
  EXPECT_FALSE(woken(*places));

  places->set_relays({"wss://a.example.net", "wss://b.example.net"});
  places->set_relays({"wss://a.example.net/", "wss://b.example.net"});
  ASSERT_EQ(saves.records.size(), 1u);
  EXPECT_EQ(saves.records[0], (SavedPlaces{kFirst, "h-1", "", {"wss://a.example.net", "wss://b.example.net"}}));
  // The save ran with the lock released and the new list in place.
  EXPECT_EQ(saves.orders[0], (List{kFirst, "wss://a.example.net", "wss://b.example.net"}));
  EXPECT_TRUE(woken(*places));
  EXPECT_FALSE(woken(*places));

  // Only dropped entries change: the record is the same.
  places->set_relays({"wss://a.example.net", "wss://b.example.net", "ws://c.example.net", "wss://evil.net"});
  EXPECT_EQ(saves.records.size(), 1u);
  EXPECT_FALSE(woken(*places));

  // Two changes before the probe waits leave one wake-up.
  places->set_relays({"wss://a.example.net"});
  places->set_relays({});
  EXPECT_EQ(saves.records.size(), 3u);
  EXPECT_TRUE(woken(*places));
  EXPECT_FALSE(woken(*places));
}

TEST(Places, ConnectedAtSavesTheNewPlaceWithoutWaking) {
  Saves saves;
  auto places = open_places(kFirst, std::nullopt, &saves);
  places->record_relay_error("the relay stopped responding");
  EXPECT_EQ(places->relay_status().error, "the relay stopped responding");
  EXPECT_FALSE(places->relay_status().connected);

  places->connected_at("wss://a.example.net");
  EXPECT_EQ(places->relay_status().error, "");
  EXPECT_TRUE(places->relay_status().connected);
  ASSERT_EQ(saves.records.size(), 1u);
  EXPECT_EQ(saves.records[0].at, "wss://a.example.net");
  EXPECT_EQ(saves.orders[0], List{"wss://a.example.net"});
  EXPECT_FALSE(woken(*places));

  // Again at the same place: status changes, the record does not.
  places->record_relay_error("lost the relay connection");
  EXPECT_FALSE(places->relay_status().connected);
  places->connected_at("wss://a.example.net");
  EXPECT_TRUE(places->relay_status().connected);
  EXPECT_EQ(saves.records.size(), 1u);
}

TEST(Places, WithoutACallbackNothingIsSaved) {
  auto places = open_places(kFirst, std::nullopt);
  places->set_relays({"wss://a.example.net"});
  places->connected_at("wss://a.example.net");
  EXPECT_EQ(places->ordered_places(), List{"wss://a.example.net"});
  EXPECT_TRUE(woken(*places));
}

TEST(Places, NextPlace) {
  const List relays{"wss://a.example.net", "wss://b.example.net", "wss://c.example.net"};
  const struct {
    const char* name;
    std::vector<PlaceTiming> timings;
    List tried;
    std::optional<std::string> next;
  } cases[] = {
      {"unmeasured keep the relays' order", {}, {"wss://a.example.net"}, "wss://b.example.net"},
      {"the fastest first, unmeasured last",
       {{"wss://c.example.net", 40ms}, {"wss://a.example.net", 90ms}},
       {},
       "wss://c.example.net"},
      {"a timed place before an untimed one",
       {{"wss://c.example.net", 40ms}},
       {"wss://c.example.net"},
       "wss://a.example.net"},
      {"equal round trips keep the relays' order",
       {{"wss://c.example.net", 40ms}, {"wss://b.example.net", 40ms}},
       {},
       "wss://b.example.net"},
      {"every relay tried: first", {}, relays, kFirst},
      {"every relay and first tried: none",
       {},
       {"wss://a.example.net", "wss://b.example.net", "wss://c.example.net", kFirst},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto places = open_places(kFirst, SavedPlaces{kFirst, "h-1", "", relays});
    ASSERT_TRUE(places->store_timings(relays, c.timings, Instant{} + 1s)) << c.name;
    EXPECT_EQ(places->next_place(c.tried), c.next) << c.name;
  }
}

TEST(Places, TimingsOfAnOldListAreNotStored) {
  auto places = open_places(kFirst, std::nullopt);
  const List probed{"wss://a.example.net", "wss://b.example.net"};
  places->set_relays(probed);
  places->set_relays({"wss://b.example.net", "wss://a.example.net"});
  EXPECT_FALSE(places->store_timings(probed, {{"wss://b.example.net", 5ms}}, Instant{} + 1s));
  EXPECT_EQ(places->last_probe(), std::nullopt);
  EXPECT_EQ(places->next_place({}), "wss://b.example.net");

  EXPECT_TRUE(places->store_timings(places->relays(), {{"wss://a.example.net", 5ms}}, Instant{} + 2s));
  EXPECT_EQ(places->last_probe(), Instant{} + 2s);
  EXPECT_EQ(places->next_place({}), "wss://a.example.net");
}

TEST(Places, PickBetterPlace) {
  const struct {
    const char* name;
    const char* current;
    List places;
    std::vector<PlaceTiming> timings;
    std::optional<std::string> better;
  } cases[] = {
      {"a fifth faster", "cur", {"cur", "b"}, {{"cur", 100ms}, {"b", 80ms}}, "b"},
      {"not quite a fifth", "cur", {"cur", "b"}, {{"cur", 100ms}, {"b", 81ms}}, std::nullopt},
      {"15 ms faster", "cur", {"cur", "b"}, {{"cur", 50ms}, {"b", 35ms}}, "b"},
      {"14 ms faster", "cur", {"cur", "b"}, {{"cur", 50ms}, {"b", 36ms}}, std::nullopt},
      {"current unlisted: the fastest whatever it takes", "cur", {"b", "c"}, {{"b", 900ms}, {"c", 700ms}, {"cur", 1ms}},
       "c"},
      {"current is the fastest", "cur", {"b", "cur"}, {{"b", 20ms}, {"cur", 10ms}}, std::nullopt},
      {"current untimed", "cur", {"cur", "b"}, {{"b", 1ms}}, std::nullopt},
      {"nothing timed", "cur", {"b"}, {}, std::nullopt},
      {"timings of unlisted places do not count", "cur", {"cur", "b"}, {{"cur", 100ms}, {"x", 1ms}}, std::nullopt},
      {"equal best: the earlier entry", "cur", {"cur", "c", "b"}, {{"cur", 100ms}, {"b", 10ms}, {"c", 10ms}},
       "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_better_place(c.current, c.places, c.timings), c.better) << c.name;
  }
}

}  // namespace
}  // namespace corvanel::net
