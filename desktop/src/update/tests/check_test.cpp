// One check and its download against the update stand-in, through the real
// HTTP client: the states every window is told, the dialogs of a manual
// check, what a refused archive ends in, the time limits on a manual clock,
// a cut download, a slow server, an https server nobody trusts, the timer's
// rules and the start's state.

#include <gtest/gtest.h>

#include "desktop/src/update/tests/check_rig.hpp"
#include "desktop/src/update/updater.hpp"

namespace corvanel::desktop {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace json = boost::json;
using daemon::testing::ScopedEnv;

// The states the windows were told, each variant once in a row.
std::vector<std::string> variants_told(const std::vector<std::string>& seen) {
  // Each event is a name, a space and a JSON object. Runs of the same variant collapse into one
  // entry, so Checking, Downloading, Downloading, Downloading, Ready comes out as Checking,
  // Downloading, Ready. A variant that comes back later is listed again.
  std::vector<std::string> out;
  for (const std::string& event : seen) {
    // Everything after the first space is parsed. An event without a space would be parsed whole,
    // because npos + 1 wraps round to 0.
    auto payload = json::parse(event.substr(event.find(' ') + 1));
    std::string is(payload.at("state").at("is").as_string());
    // The empty test has to come first, since back() on an empty vector is undefined.
    if (out.empty() || out.back() != is) out.push_back(is);
  }
  return out;
}

// Runs a newer version from the check to Ready and looks at it from four sides: the events the
// windows got, the state, the dialogs and the requests the server logged.
TEST(UpdateCheck, AManualCheckDownloadsAndEveryWindowIsTold) {
  CheckRig rig;
  rig.publish("0.1.5");
  // The subscription is made while the arguments are evaluated, before the check begins, so the
  // first Checking state is not missed.
  base::Task emit = base::spawn(rig.io.get_executor(), update_emit(rig.context, rig.updates.subscribe()));
  ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
  // The check can end before the emitting task has sent its last event, so the loop is run on
  // until Ready has reached the windows. The size test guards back() against an empty list.
  ASSERT_TRUE(rig.run_until([&] { return rig.events.seen().size() >= 3 && variants_told(rig.events.seen()).back() == "Ready"; }));

  EXPECT_EQ(rig.state(), R"({"is":"Ready","version":"0.1.5"})");
  auto seen = rig.events.seen();
  EXPECT_EQ(variants_told(seen), (std::vector<std::string>{"Checking", "Downloading", "Ready"}));
  // The version beside the state is that of the running program, 0.1.4, and not the offered one.
  EXPECT_EQ(seen.front(), R"(update {"state":{"is":"Checking","manual":true},"version":"0.1.4"})");
  // Progress reached the windows in steps of at least 256 KiB, with the length.
  std::uint64_t last = 0;
  for (const auto& event : seen) {
    // Seven characters are dropped: the word "update" and the space after it.
    auto state = json::parse(event.substr(7)).at("state");
    if (state.at("is") != "Downloading") continue;
    std::uint64_t got = state.at("got").to_number<std::uint64_t>();
    // A count of 0 is the state the download starts in. After that each event must be a full step
    // beyond the one before, so after 262144 an event with 300000 would fail here.
    EXPECT_TRUE(got == 0 || got >= last + kProgressBytes) << event;
    // The state that opens the download carries no length yet, so the total is compared from the
    // first real report on.
    if (got > 0) {
      EXPECT_EQ(state.at("of"), json::value(CheckRig::big_archive("0.1.5").size())) << event;
    }
    last = got;
  }
  // At least three full steps must have been told, or the loop above could pass without having
  // seen any progress at all.
  EXPECT_GE(last, 3 * kProgressBytes);
  EXPECT_EQ(rig.app.messages(), (std::vector<std::string>{
                                    "information: Updates | Version 0.1.5 is ready: choose Restart to Update in the "
                                    "menu when it suits you. Your terminals go on."}));
  EXPECT_EQ(rig.server.requests(),
            (std::vector<std::string>{"GET /linux/latest.json", "GET /files/corvanel-desktop-0.1.5.tar"}));
  // Nothing advances the manual clock in this test, so the time can be compared exactly.
  EXPECT_EQ(rig.updates.times().completed, rig.clock.wall_now());
  // Asked again in Ready: the same dialog, nothing fetched.
  ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
  // The second dialog must equal the first, and the request count stays at the two of the first
  // check: a manual check in Ready tells the user again and leaves the downloaded archive alone.
  EXPECT_EQ(rig.app.messages().size(), 2u);
  EXPECT_EQ(rig.app.messages().back(), rig.app.messages().front());
  EXPECT_EQ(rig.server.requests().size(), 2u);
}

TEST(UpdateCheck, NothingNewerEndsIdleWithTheTime) {
  // The running version is 0.1.4, so this covers an equal and an older offer. Neither may lead to
  // a download.
  for (std::string offered : {"0.1.4", "0.1.3"}) {
    SCOPED_TRACE(offered);
    CheckRig rig;
    rig.publish(offered);
    ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
    // The time in Idle is the clock's wall time in seconds, put into the JSON as a bare number.
    EXPECT_EQ(rig.state(), R"({"is":"Idle","checked":)" + std::to_string(rig.wall()) + "}");
    EXPECT_EQ(rig.app.messages(),
              (std::vector<std::string>{"information: Updates | This is the newest version (0.1.4)."}));
    // One request means that the archive was not asked for, although publish had put one on the
    // server.
    EXPECT_EQ(rig.server.requests(), (std::vector<std::string>{"GET /linux/latest.json"}));
  }
}

// Each archive is refused before anything of it is written anywhere.
TEST(UpdateCheck, ARefusedArchiveEndsFailedWithItsText) {
  // This rig lends its folder to the second key and runs no check. Each case below builds a rig of
  // its own, with its own key and server.
  CheckRig probe;
  MinisignKey other(probe.root.root() / "other");
  const std::string archive = UpdateRig::good_archive("0.1.5");
  std::string tampered = archive;
  // Flips one bit of one byte. The length stays the same, so the signature is what has to notice
  // it.
  tampered[700] ^= 1;
  struct Case {
    std::string what;
    std::string bytes;
    // A function and not a finished signature, because the key belongs to the rig that the loop
    // makes for the case. The wrong key case ignores its argument and signs with the second key.
    std::function<std::string(const MinisignKey&)> sign;
    std::string why;
  };
  // In the first case the signature is made over the untouched archive while the tampered one is
  // served. The two version cases are signed correctly over the right bytes, so they reach the
  // comparison of the signed version with the offered one.
  const std::vector<Case> cases = {
      {"tampered", tampered, [&](const MinisignKey& k) { return k.sign(archive, "version:0.1.5"); },
       "the signature of corvanel-desktop-0.1.5.tar does not match it"},
      {"wrong key", archive, [&](const MinisignKey&) { return other.sign(archive, "version:0.1.5"); },
       "corvanel-desktop-0.1.5.tar was signed with another key"},
      {"no signed version", archive, [&](const MinisignKey& k) { return k.sign(archive, "timestamp:1"); },
       "the signature of corvanel-desktop-0.1.5.tar states no version"},
      {"an older version", archive, [&](const MinisignKey& k) { return k.sign(archive, "version:0.1.3"); },
       "corvanel-desktop-0.1.5.tar is signed for version 0.1.3, not 0.1.5"},
      {"unsigned trusted comment", archive,
       [&](const MinisignKey& k) {
         // Signs for 0.1.4 and then edits the text to 0.1.5. The signature of the archive's bytes
         // still holds and the version now fits the manifest, so what is left to refuse it is the
         // second signature, which in minisign covers the trusted comment.
         std::string signature = k.sign(archive, "version:0.1.4");
         std::size_t at = signature.find("version:0.1.4");
         // The 13 characters of the old text are replaced by 13 new ones, so the rest of the
         // signature keeps its place.
         return signature.replace(at, 13, "version:0.1.5");
       },
       "the trusted comment of corvanel-desktop-0.1.5.tar is not signed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckRig rig;
    rig.publish("0.1.5", c.bytes, c.sign(rig.key));
    // Taken after publish, so that what the rig itself has put into its folder is in both
    // snapshots.
    auto before = snapshot(rig.root.root());
    ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
    EXPECT_EQ(rig.state(), json::serialize(json::object{{"is", "Failed"}, {"why", c.why}}));
    EXPECT_EQ(rig.app.messages(), (std::vector<std::string>{"error: Could not look for updates | " + c.why}));
    EXPECT_EQ(snapshot(rig.root.root()), before);
    // A refused archive must not stay behind as a pending update that a later restart could
    // install.
    EXPECT_FALSE(rig.updates.take_pending());
    // The manifest was fetched and read, yet the check does not count as completed, because its
    // download was refused.
    EXPECT_FALSE(rig.updates.times().completed);
  }
}

// Nobody asked: no dialog, Idle with the time of the failure, and the last
// completed check stays as it was.
TEST(UpdateCheck, AnAutomaticCheckThatFailsEndsIdle) {
  // Nothing is published, so the request for the manifest itself fails.
  CheckRig rig;
  ASSERT_TRUE(rig.run(update_check_download(rig.context, false)));
  EXPECT_EQ(rig.state(), R"({"is":"Idle","checked":)" + std::to_string(rig.wall()) + "}");
  EXPECT_TRUE(rig.app.messages().empty());
  EXPECT_FALSE(rig.updates.times().completed);
  // The attempt is recorded although the check failed. Of the two times this is the one that can
  // hold the timer back after a failure, as completed stays empty.
  EXPECT_EQ(rig.updates.times().attempted, rig.clock.wall_now());
  EXPECT_EQ(rig.server.requests(), (std::vector<std::string>{"GET /linux/latest.json"}));
}

TEST(UpdateCheck, ACheckWhileOneRunsDoesNothing) {
  // Both busy states are put in directly with replace, without a task behind them, so a change
  // seen afterwards can only come from the new check.
  for (UpdateState running : {UpdateState(update::Checking{false}), UpdateState(update::Downloading{"0.1.5", 1, 2})}) {
    CheckRig rig;
    rig.updates.replace(running);
    // The check is a manual one, but the running automatic one is not turned into it: Checking
    // keeps its false and no dialog appears.
    ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
    EXPECT_EQ(rig.updates.read(), running);
    EXPECT_TRUE(rig.app.messages().empty());
    EXPECT_TRUE(rig.server.requests().empty());
  }
}

TEST(UpdateCheck, ADownloadCutHalfWayFailsAndTheNextCheckStartsOver) {
  CheckRig rig;
  rig.publish("0.1.5");
  const std::size_t size = CheckRig::big_archive("0.1.5").size();
  // The server breaks off after half of the archive, which is a failure in the middle of the body
  // and not a refused request.
  rig.server.cut_after(CheckRig::archive_path("0.1.5"), size / 2);
  ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
  // The remainder is written as size - size / 2 because the division rounds down: of 1001 bytes
  // 500 would be sent and 501 be missing. The wording after the colon is libcurl's.
  const std::string why = "corvanel-desktop-0.1.5.tar could not be downloaded: transfer closed with " +
                          std::to_string(size - size / 2) + " bytes remaining to read";
  EXPECT_EQ(rig.state(), json::serialize(json::object{{"is", "Failed"}, {"why", why}}));

  // Lifts the cut, so the same address now gives the whole archive.
  rig.server.release();
  // Failed is no dead end: a new check starts from it without any reset.
  ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
  EXPECT_EQ(rig.state(), R"({"is":"Ready","version":"0.1.5"})");
  // The manifest is asked for again as well, so the second download goes by a fresh answer.
  EXPECT_EQ(rig.server.requests(),
            (std::vector<std::string>{"GET /linux/latest.json", "GET /files/corvanel-desktop-0.1.5.tar",
                                      "GET /linux/latest.json", "GET /files/corvanel-desktop-0.1.5.tar"}));
  auto pending = rig.updates.take_pending();
  ASSERT_TRUE(pending);
  // Comparing all the bytes shows that the half from the first download was not put in front of
  // the second.
  EXPECT_EQ(pending->bytes(), CheckRig::big_archive("0.1.5"));
}

// The limits run on the manual clock: a server that holds its answer is
// given up on when the clock passes them, and the transfer is ended.
TEST(UpdateCheck, TheTimeLimits) {
  // A case holds one answer after a number of bytes. With 0 the manifest is held from the start;
  // with 300000 the archive is held in the middle, after more than one progress step.
  struct Case {
    std::string held;
    std::size_t after;
    std::chrono::seconds limit;
    std::string why;
  };
  const Case cases[] = {
      {"/linux/latest.json", 0, 30s, "no answer"},
      {CheckRig::archive_path("0.1.5"), 300000, 1800s, "the download took too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CheckRig rig;
    rig.publish("0.1.5");
    rig.server.hold_after(c.held, c.after);
    // Spawned instead of run to its end, because the clock has to be moved while the check is
    // waiting.
    base::Task check = base::spawn(rig.io.get_executor(), update_check_download(rig.context, true));
    // Asks with a wait of 0 ms, so the loop keeps running between the questions. The clock must
    // not move before the request has reached the server, or the limit might not have begun to
    // count.
    ASSERT_TRUE(rig.run_until([&] { return rig.server.wait_held(0ms); }));
    // One second short of the limit: 29 s for the manifest, 1799 s for the archive. The check must
    // still be waiting then.
    rig.clock.advance(c.limit - 1s);
    // An io_context that has stopped runs nothing until it is restarted. poll then runs what is
    // ready and returns without waiting.
    rig.io.restart();
    rig.io.poll();
    EXPECT_FALSE(check.done());
    // The clock now stands exactly on the limit, and that is enough to end the check.
    rig.clock.advance(1s);
    ASSERT_TRUE(rig.run_until([&] { return check.done(); }));
    EXPECT_EQ(rig.state(), json::serialize(json::object{{"is", "Failed"}, {"why", c.why}}));
    EXPECT_EQ(rig.app.messages(), (std::vector<std::string>{"error: Could not look for updates | " + c.why}));
    // Asked before release, as afterwards the server would fall quiet by itself and prove nothing.
    if (c.limit == 1800s) {
      // The transfer itself was ended, without the server letting go.
      EXPECT_TRUE(rig.server.wait_quiet());
    }
    // Lets a held answer go, so that the server can finish before the rig is taken down.
    rig.server.release();
    EXPECT_TRUE(rig.server.wait_quiet());
  }
}

TEST(UpdateCheck, ASlowServerUnderTheLimits) {
  CheckRig rig;
  rig.publish("0.1.5");
  // The waiting between the pieces is real time, while the manual clock stands still. The slow
  // transfer therefore uses up none of the 1800 s.
  rig.server.pace(CheckRig::archive_path("0.1.5"), 65536, 20ms);
  base::Task emit = base::spawn(rig.io.get_executor(), update_emit(rig.context, rig.updates.subscribe()));
  // An automatic check downloads just as a manual one does; the difference is that it ends without
  // a dialog.
  ASSERT_TRUE(rig.run(update_check_download(rig.context, false)));
  EXPECT_EQ(rig.state(), R"({"is":"Ready","version":"0.1.5"})");
  ASSERT_TRUE(rig.run_until([&] { return variants_told(rig.events.seen()).back() == "Ready"; }));
  std::size_t progress = 0;
  // Each comparison adds 0 or 1. The sum of 4 is made up of the counts 0, 262144, 524288 and
  // 786432; what arrives after the last full step is not reported.
  for (const auto& event : rig.events.seen()) progress += event.find(R"("is":"Downloading")") != std::string::npos;
  // The start, then one report per 256 KiB of the megabyte.
  EXPECT_EQ(progress, 4u);
  EXPECT_TRUE(rig.app.messages().empty());
}

TEST(UpdateCheck, WhatTheServerGetsWrongIsNamed) {
  struct Case {
    std::string what;
    // An empty string has a meaning of its own: the loop then builds a correct manifest that
    // points to an archive the server does not have.
    std::optional<std::string> manifest;  // none: the server has none
    std::string why;
  };
  // This is no complete signature, but the download fails before it would be looked at.
  const std::string signature = "untrusted comment: x";
  // Plain http passes for a loopback address, which is why the case without a file name gets as
  // far as its own message. The same scheme with another host is refused as not usable.
  const Case cases[] = {
      {"no manifest", std::nullopt, "the update server answered 404"},
      {"not JSON", "<html>", "the update manifest is not a JSON object"},
      {"no version", R"({"url":"http://127.0.0.1:9/a.tar","signature":"s"})", "the update manifest has no version"},
      {"no signature", R"({"version":"0.1.5","url":"http://127.0.0.1:9/a.tar"})",
       "the update manifest has no signature"},
      {"an address elsewhere over http", R"({"version":"0.1.5","url":"http://192.0.2.1/a.tar","signature":"s"})",
       "the update manifest's address is not usable: http://192.0.2.1/a.tar"},
      {"no file named", R"({"version":"0.1.5","url":"http://127.0.0.1:9/files/","signature":"s"})",
       "the update manifest's address names no file: http://127.0.0.1:9/files/"},
      {"no archive there", std::string(""), "corvanel-desktop-0.1.5.tar could not be downloaded: the server answered 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckRig rig;
    // This manifest cannot stand in the table, because the server's origin is known only once the
    // rig of the case exists.
    if (c.manifest && c.manifest->empty()) {
      rig.server.put("/linux/latest.json",
                     json::serialize(json::object{{"version", "0.1.5"},
                                                  {"url", rig.server.origin() + CheckRig::archive_path("0.1.5")},
                                                  {"signature", signature}}));
    } else if (c.manifest) {
      rig.server.put("/linux/latest.json", *c.manifest);
    }
    ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
    EXPECT_EQ(rig.state(), json::serialize(json::object{{"is", "Failed"}, {"why", c.why}}));
  }
}

TEST(UpdateCheck, AnHttpsServerNobodyTrustsIsRefused) {
  CheckRig rig(true);
  // Makes sure that the rig really serves https, as over plain http the test would say nothing
  // about certificates.
  ASSERT_TRUE(rig.context.settings.base.starts_with("https://127.0.0.1:"));
  rig.publish("0.1.5");
  ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
  // libcurl's text for a certificate that could not be verified, passed on as it is.
  const std::string why = "SSL peer certificate or SSH remote key was not OK";
  EXPECT_EQ(rig.state(), json::serialize(json::object{{"is", "Failed"}, {"why", why}}));
  // The handshake fails before a request is sent, so the server has nothing to log.
  EXPECT_TRUE(rig.server.requests().empty());
}

// An address from the environment replaces the built one when a home is set as well and the
// address is https, or http to the own machine. Otherwise the built address is used, without an
// error.
TEST(UpdateCheck, TheUpdateAddress) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> url;
    std::string base;
  };
  // An accepted address is handed on as it was written, with its trailing slash. The host is
  // compared as a whole: one that merely begins with the loopback address is not taken.
  const Case cases[] = {
      {"/tmp/h", "http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"/tmp/h", "http://localhost:9", "http://localhost:9"},
      {"/tmp/h", "https://updates.example", "https://updates.example"},
      {"/tmp/h", "http://192.0.2.1:9", "https://built.example"},
      {"/tmp/h", "http://127.0.0.1.example", "https://built.example"},
      {"", "ftp://127.0.0.1", "https://built.example"},
      {std::nullopt, "http://127.0.0.1:9", "https://built.example"},
      {std::nullopt, std::nullopt, "https://built.example"},
  };
  for (const Case& c : cases) {
    // update_base_url gets just the built address and reads the rest from the environment, so both
    // variables have to be in place before the call. They are set anew for each case, where
    // nullopt stands for unset.
    ScopedEnv home{"CORVANEL_HOME", c.home};
    ScopedEnv url{"CORVANEL_UPDATE_URL", c.url};
    EXPECT_EQ(update_base_url("https://built.example"), c.base) << c.url.value_or("unset");
  }
  // An address that is not taken is never asked.
  auto made = make_updater(std::make_shared<HttpClient>(), "http://192.0.2.1:9", nullptr, "", "0.1.4");
  // Has to stop the test on failure, because error() below may be read only when there is no
  // value.
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "the update address is not usable: http://192.0.2.1:9");
}

TEST(UpdateCheck, TheStartsState) {
  const std::string key = "RWQ-any-key";
  struct Case {
    std::string program;
    std::optional<std::string> home;
    std::optional<std::string> url;
    std::string key;
    std::string server;
    std::string state;
  };
  // A program below /Volumes/ or with an AppTranslocation folder in its path counts as running
  // from a disk image, as macOS uses these places for mounted images and relocated copies. The
  // path "/Volumes" alone does not count. A disk image wins over a test home, as the case with
  // both shows.
  const Case cases[] = {
      {"/opt/corvanel/corvanel-desktop", std::nullopt, std::nullopt, key, "https://u.example", R"({"is":"Idle","checked":null})"},
      {"/opt/corvanel/corvanel-desktop", "", std::nullopt, key, "https://u.example", R"({"is":"Off","why":"TestHome"})"},
      {"/opt/corvanel/corvanel-desktop", "/tmp/h", std::nullopt, key, "", R"({"is":"Off","why":"TestHome"})"},
      {"/opt/corvanel/corvanel-desktop", "/tmp/h", std::nullopt, "", "", R"({"is":"Off","why":"TestHome"})"},
      {"/opt/corvanel/corvanel-desktop", "/tmp/h", "http://127.0.0.1:9", key, "", R"({"is":"Idle","checked":null})"},
      {"/opt/corvanel/corvanel-desktop", "/tmp/h", "http://127.0.0.1:9", "", "", R"({"is":"Off","why":"Debug"})"},
      {"/opt/corvanel/corvanel-desktop", std::nullopt, std::nullopt, "", "https://u.example", R"({"is":"Off","why":"Debug"})"},
      {"/opt/corvanel/corvanel-desktop", std::nullopt, std::nullopt, key, "", R"({"is":"Off","why":"Debug"})"},
      {"/Volumes/Corvanel/corvanel-desktop", "/tmp/h", std::nullopt, key, "https://u.example", R"({"is":"Off","why":"DiskImage"})"},
      {"/Volumes", std::nullopt, std::nullopt, key, "https://u.example", R"({"is":"Idle","checked":null})"},
      {"/x/AppTranslocation/y/corvanel-desktop", std::nullopt, std::nullopt, key, "https://u.example", R"({"is":"Off","why":"DiskImage"})"},
  };
  for (const Case& c : cases) {
    ScopedEnv home{"CORVANEL_HOME", c.home};
    ScopedEnv url{"CORVANEL_UPDATE_URL", c.url};
    // The start's state depends on the address really in use and not on c.server: with a home and
    // a loopback address set, updates are on even where the built address would not allow them.
    const std::string base = update_base_url(c.server);
    EXPECT_EQ(json::serialize(update_state_json(update_start_state(c.program, c.key, base))), c.state)
        << c.program << " home " << c.home.value_or("unset") << " url " << c.url.value_or("unset");
  }
}

TEST(UpdateCheck, AManualCheckWhenOffSaysWhy) {
  struct Case {
    std::string why;
    std::string message;
  };
  // TestHome and Debug share one text. DiskImage has its own, because there the user can do
  // something about it.
  const Case cases[] = {
      {"TestHome", "information: Updates | This copy does not look for updates."},
      {"Debug", "information: Updates | This copy does not look for updates."},
      {"DiskImage",
       "information: Updates | Drag Corvanel into the Applications folder first: a copy on the disk image cannot be "
       "updated."},
  };
  for (const Case& c : cases) {
    CheckRig rig;
    rig.updates.replace(update::Off{c.why});
    // A manual and an automatic check follow each other, but one message is expected: the
    // automatic one stays silent.
    ASSERT_TRUE(rig.run(update_check_download(rig.context, true)));
    ASSERT_TRUE(rig.run(update_check_download(rig.context, false)));
    EXPECT_EQ(rig.app.messages(), (std::vector<std::string>{c.message}));
    EXPECT_TRUE(rig.server.requests().empty());
  }
}

// The timer looks 15 s after the start and every 600 s after that, unless
// a check completed less than a day ago or began less than an hour ago.
TEST(UpdateCheck, TheTimersRules) {
  struct Case {
    std::string what;
    bool published;
    std::optional<std::chrono::seconds> completed_ahead;  // a completed check this far after now
    int ticks_without;  // 600 s steps after the first check with no new check
  };
  // A day is 144 steps of 600 s, so 143 steps bring nothing and the next one, exactly 86400 s
  // after the check, looks again. An hour is 6 steps, so 5 are quiet. In the last case the future
  // time does not hold back the first check, which then records the present time and starts a
  // normal day.
  const Case cases[] = {
      {"a completed check holds for a day", true, std::nullopt, 143},
      {"a failed one for an hour", false, std::nullopt, 5},
      {"a completed check in the future counts as none", true, 3600s, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckRig rig;
    // The published version is the running one, so a check costs one request and the number of
    // requests is the number of checks. Without it the manifest is missing and every check fails.
    if (c.published) rig.publish("0.1.4");
    if (c.completed_ahead) rig.updates.set_completed(rig.clock.wall_now() + *c.completed_ahead);
    base::Task timer = base::spawn(rig.io.get_executor(), update_timer_loop(rig.context));
    // First runs what the clock has just released, then waits for a check that was started to end.
    // Without the poll the condition could be true before the timer had woken at all.
    auto settle = [&] {
      rig.io.restart();
      rig.io.poll();
      return rig.run_until([&] { return !std::holds_alternative<update::Checking>(rig.updates.read()); });
    };
    // Lets the loop reach its first wait before the clock moves, so that the 15 s count from here.
    ASSERT_TRUE(settle());
    rig.clock.advance(14s);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(rig.server.requests().empty());
    rig.clock.advance(1s);
    ASSERT_TRUE(settle());
    ASSERT_EQ(rig.server.requests().size(), 1u);
    // The clock goes on one step at a time, so the loop wakes, decides and waits again at each of
    // them.
    for (int tick = 0; tick < c.ticks_without; ++tick) {
      rig.clock.advance(600s);
      ASSERT_TRUE(settle());
    }
    EXPECT_EQ(rig.server.requests().size(), 1u);
    rig.clock.advance(600s);
    ASSERT_TRUE(settle());
    EXPECT_EQ(rig.server.requests().size(), 2u);
    // Checks by the timer are automatic, so even the failing ones of the second case show no
    // dialog.
    EXPECT_TRUE(rig.app.messages().empty());
  }
}

}  // namespace
}  // namespace corvanel::desktop
