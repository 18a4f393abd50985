// The update state's one transition function in full, its JSON form, the
// start's choice, the progress batching and the manifest's channel address.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "desktop/src/update/state.hpp"
#include "desktop/src/update/updater.hpp"

namespace corvanel::desktop {
namespace {

using namespace update;

// Compares and prints states in their JSON form, so that a failure can be read.
std::string shown(const UpdateState& state) { return boost::json::serialize(update_state_json(state)); }

// Six states meet the six kinds of step. A step that does not fit the state leaves it as it is, so
// a late or doubled step does no harm.
TEST(UpdateState, EveryStepFromEveryState) {
  const UpdateState off = Off{"Debug"};
  const UpdateState idle = Idle{5};
  const UpdateState checking = Checking{true};
  // Starts with a count and a length, so the table can tell adding from replacing.
  const UpdateState downloading = Downloading{"0.1.5", 100, 200};
  const UpdateState ready = Ready{"0.1.5"};
  const UpdateState failed = Failed{"no answer"};
  struct Case {
    UpdateState from;
    UpdateStep step;
    UpdateState to;
  };
  // Ask works from Idle and Failed, Current and Found from Checking, Progress and Downloaded from
  // Downloading, and Fail from Checking and Downloading. Progress carries the length and the new
  // bytes: 100 + 10 gives 110, and the length becomes 300, or stays 200 if none is given. The flag
  // in Fail decides between Failed with the text and Idle with the time, even where the state says
  // manual.
  const Case cases[] = {
      {off, Ask{true}, off},
      {off, Current{7}, off},
      {off, Found{"0.1.6"}, off},
      {off, update::Progress{300, 10}, off},
      {off, Downloaded{}, off},
      {off, Fail{"x", 9, true}, off},
      {idle, Ask{true}, Checking{true}},
      {idle, Ask{false}, Checking{false}},
      {idle, Current{7}, idle},
      {idle, Found{"0.1.6"}, idle},
      {idle, update::Progress{300, 10}, idle},
      {idle, Downloaded{}, idle},
      {idle, Fail{"x", 9, true}, idle},
      {checking, Ask{false}, checking},
      {checking, Current{7}, Idle{7}},
      {checking, Found{"0.1.6"}, Downloading{"0.1.6", 0, std::nullopt}},
      {checking, update::Progress{300, 10}, checking},
      {checking, Downloaded{}, checking},
      {checking, Fail{"x", 9, true}, Failed{"x"}},
      {checking, Fail{"x", 9, false}, Idle{9}},
      {downloading, Ask{true}, downloading},
      {downloading, Current{7}, downloading},
      {downloading, Found{"0.1.6"}, downloading},
      {downloading, update::Progress{300, 10}, Downloading{"0.1.5", 110, 300}},
      {downloading, update::Progress{std::nullopt, 10}, Downloading{"0.1.5", 110, 200}},
      {Downloading{"0.1.5", 0, std::nullopt}, update::Progress{std::nullopt, 10},
       Downloading{"0.1.5", 10, std::nullopt}},
      {downloading, Downloaded{}, ready},
      {downloading, Fail{"x", 9, true}, Failed{"x"}},
      {downloading, Fail{"x", 9, false}, Idle{9}},
      {ready, Ask{true}, ready},
      {ready, Current{7}, ready},
      {ready, Found{"0.1.6"}, ready},
      {ready, update::Progress{300, 10}, ready},
      {ready, Downloaded{}, ready},
      {ready, Fail{"x", 9, true}, ready},
      {failed, Ask{false}, Checking{false}},
      {failed, Current{7}, failed},
      {failed, Found{"0.1.6"}, failed},
      {failed, update::Progress{300, 10}, failed},
      {failed, Downloaded{}, failed},
      {failed, Fail{"y", 9, true}, failed},
  };
  for (const Case& c : cases) {
    // The index is the step's place in the variant, counted from 0, and names the step when a case
    // fails.
    SCOPED_TRACE(shown(c.from) + " step " + std::to_string(c.step.index()));
    EXPECT_EQ(shown(update_transition(c.from, c.step)), shown(c.to));
    // Updates says whether it changed, which is what wakes its readers.
    Updates updates(c.from);
    // A step that ends in an equal state must return false, or readers would be woken for nothing.
    EXPECT_EQ(updates.apply(c.step), !(c.from == c.to));
    EXPECT_EQ(shown(updates.read()), shown(c.to));
  }
}

TEST(UpdateState, JsonFormAndAnswer) {
  struct Case {
    UpdateState state;
    std::string json;
  };
  // A missing time or length is written as null and not left out, so a page finds the same keys in
  // every state of one kind.
  const Case cases[] = {
      {Off{"TestHome"}, R"({"is":"Off","why":"TestHome"})"},
      {Idle{}, R"({"is":"Idle","checked":null})"},
      {Idle{1767225600}, R"({"is":"Idle","checked":1767225600})"},
      {Checking{false}, R"({"is":"Checking","manual":false})"},
      {Downloading{"0.1.5", 524288, std::nullopt}, R"({"is":"Downloading","version":"0.1.5","got":524288,"of":null})"},
      {Downloading{"0.1.5", 1, 2}, R"({"is":"Downloading","version":"0.1.5","got":1,"of":2})"},
      {Ready{"0.1.5"}, R"({"is":"Ready","version":"0.1.5"})"},
      {Failed{"no answer"}, R"({"is":"Failed","why":"no answer"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.state), c.json);
  // The two versions mean different things: the inner one is ready to install, the outer one is
  // running.
  EXPECT_EQ(boost::json::serialize(update_answer(Ready{"0.1.5"}, "0.1.4")),
            R"({"state":{"is":"Ready","version":"0.1.5"},"version":"0.1.4"})");
}

TEST(UpdateState, TheStartsChoice) {
  struct Case {
    StartFacts facts;
    std::string json;
  };
  // The facts are weighed in order. A disk image comes first, then a test home without an update
  // address of its own, then a missing key or server; if none applies, the state is Idle. So a
  // test home with an address but without a key ends as Debug, and without both as TestHome.
  const Case cases[] = {
      {{.disk_image = false, .have_key_and_server = true, .test_home = false, .update_url = false},
       R"({"is":"Idle","checked":null})"},
      {{.disk_image = true, .have_key_and_server = true, .test_home = true, .update_url = false},
       R"({"is":"Off","why":"DiskImage"})"},
      {{.disk_image = false, .have_key_and_server = false, .test_home = true, .update_url = true},
       R"({"is":"Off","why":"Debug"})"},
      {{.disk_image = false, .have_key_and_server = false, .test_home = true, .update_url = false},
       R"({"is":"Off","why":"TestHome"})"},
      {{.disk_image = false, .have_key_and_server = false, .test_home = false, .update_url = false},
       R"({"is":"Off","why":"Debug"})"},
      {{.disk_image = false, .have_key_and_server = true, .test_home = true, .update_url = false},
       R"({"is":"Off","why":"TestHome"})"},
      {{.disk_image = false, .have_key_and_server = true, .test_home = true, .update_url = true},
       R"({"is":"Idle","checked":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(initial_update_state(c.facts)), c.json);
}

// Pieces are added up and reported once the count reaches 256 KiB; the
// rest at the end is never reported.
TEST(UpdateState, ProgressComesIn256KiBSteps) {
  // A case is a download of `size` bytes in pieces, the byte counts after which a report must
  // come, and the count the state ends with.
  struct Case {
    std::uint64_t size;
    std::uint64_t piece;
    std::vector<std::uint64_t> reported_after;
    std::uint64_t got;
  };
  // In the first case four pieces of 65536 make 262144, so reports come after the 4th, 8th and
  // 12th piece and the last 213568 bytes are left out. In the last case one piece is more than a
  // step, and all its 300000 bytes are reported without rounding.
  const Case cases[] = {
      {1000000, 65536, {262144, 524288, 786432}, 786432},
      {300000, 16384, {262144}, 262144},
      {200000, 65536, {}, 0},
      {600000, 300000, {300000, 600000}, 600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Updates updates(Downloading{"0.1.5", 0, std::nullopt});
    ProgressCounter counter;
    std::vector<std::uint64_t> reported_after;
    for (std::uint64_t received = 0; received < c.size;) {
      // The last piece is cut to what is left. In the first case 15 full pieces make 983040, and
      // 16960 bytes remain.
      std::uint64_t piece = std::min(c.piece, c.size - received);
      received += piece;
      // The step holds the bytes gathered since the last report and not the total, because the
      // state adds them to its own count.
      if (auto step = counter.add(piece, c.size)) {
        EXPECT_TRUE(updates.apply(*step));
        reported_after.push_back(received);
      }
    }
    EXPECT_EQ(reported_after, c.reported_after);
    const auto state = std::get<Downloading>(updates.read());
    EXPECT_EQ(state.got, c.got);
    // The length reaches the state together with the first report. The download of 200000 bytes
    // has none, so its length stays unknown.
    EXPECT_EQ(state.of, c.reported_after.empty() ? std::nullopt : std::optional<std::uint64_t>(c.size));
  }
}

// Only "staging", byte for byte, chooses the staging manifest.
TEST(UpdateState, TheChannelsAddress) {
  struct Case {
    // A null pointer stands for a channel that is not set.
    const char* channel;
    std::string address;
  };
  // Another case, a trailing space, an empty text or an unknown name all give the normal manifest,
  // without an error.
  const Case cases[] = {
      {nullptr, "https://updates.example/linux/latest.json"},
      {"staging", "https://updates.example/linux/staging/latest.json"},
      {"Staging", "https://updates.example/linux/latest.json"},
      {"staging ", "https://updates.example/linux/latest.json"},
      {"", "https://updates.example/linux/latest.json"},
      {"stable", "https://updates.example/linux/latest.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(manifest_address("https://updates.example", c.channel), c.address) << (c.channel ? c.channel : "unset");
  }
  // All slashes at the end of the base are dropped, not just one, so the path does not begin with
  // a double slash.
  EXPECT_EQ(manifest_address("https://updates.example//", nullptr), "https://updates.example/linux/latest.json");
}

}  // namespace
}  // namespace corvanel::desktop
