// update_state, update_check and update_restart as the pages call them,
// through invoke_handler: the install into a temporary install folder, the
// busy guard, two restarts at once, a refused archive, and update_action.

#include <gtest/gtest.h>

#include "desktop/src/commands/commands.hpp"
#include "desktop/src/commands/tests/fixed_bodies.hpp"
#include "desktop/src/local/tests/no_folder_job.hpp"
#include "desktop/src/update/tests/check_rig.hpp"
#include "desktop/src/commands/tests/no_windows.hpp"

namespace corvanel::desktop {
namespace {

using namespace testing;
namespace json = boost::json;

using testing::NoWindows;

struct CommandsRig : CheckRig {
  Book book{root.root()};
  NoWindows windows;
  testing::FixedAccountBodies account;
  testing::FixedHostBodies host;
  testing::FixedPreviewBodies previews;
  testing::FixedPairingBodies pairing;
  testing::NoFolderJob start_job;
  Pending pending;
  Pipes pipes{io.get_executor()};
  // Works on the same context as the rig, so a test can read in updates, app and server what a
  // command has done.
  UpdateCommandBodies bodies{context, io.get_executor()};
  // Work for the window thread is run at once on the calling thread. The guard passed on is the
  // rig's own, so a test that takes rig.one makes the commands find it busy.
  Commands commands{CommandContext{.runtime = io.get_executor(),
                                   .on_window_thread = [](std::function<void()> fn) { fn(); },
                                   .windows = windows,
                                   .book = book,
                                   .pending = pending,
                                   .pipes = pipes,
                                   .one = one,
                                   .start_job = start_job,
                                   .account = account,
                                   .host = host,
                                   .previews = previews,
                                   .updates = bodies,
                                   .pairing = pairing}};

  // Starts the call; its answer lands in `into`.
  void start(const std::string& name, std::optional<Answer>& into) {
    // The answer is written through a reference after this function may have returned, so `into`
    // has to live until the call is answered.
    Call c{.name = name,
           .payload = Payload(json::object{}),
           .window = "w-000000000001",
           .channel = [](std::uint32_t) -> ChannelPtr { return nullptr; },
           .answer = [&into](Answer a) { into = std::move(a); }};
    // True says that the call was taken on, not that it has ended.
    EXPECT_TRUE(commands.invoke_handler(std::move(c))) << name;
  }
  // Starts a command and runs the loop until its answer is there, so a test can treat it as a
  // plain function.
  Answer call(const std::string& name) {
    std::optional<Answer> answered;
    start(name, answered);
    EXPECT_TRUE(run_until([&] { return answered.has_value(); })) << name;
    // A failed EXPECT does not end the function, so the fallback keeps an empty optional from
    // being read.
    return answered.value_or(Answer::failure("no answer"));
  }
  // Downloads `version` through update_check, to Ready.
  void make_ready(const std::string& archive, const std::string& version = "0.1.5") {
    // The version goes into the signed comment as well as into the manifest. If the two differed,
    // the check would refuse the archive and Ready would not come.
    publish(version, archive, key.sign(archive, "version:" + version));
    // The command's answer does not mean that the archive is there, so Ready is waited for
    // separately.
    EXPECT_EQ(call("update_check"), Answer::success());
    EXPECT_TRUE(run_until([&] { return std::holds_alternative<update::Ready>(updates.read()); })) << state();
  }
};

// The whole way of an update as a page drives it: ask for the state, check, ask again, restart.
// The version beside the state stays 0.1.4 throughout, as the running program does not change.
TEST(UpdateCommands, StateCheckAndRestartInstallIntoTheFolder) {
  CommandsRig rig;
  EXPECT_EQ(rig.call("update_state"),
            Answer::success(json::parse(R"({"state":{"is":"Idle","checked":null},"version":"0.1.4"})")));
  rig.make_ready(UpdateRig::good_archive("0.1.5"));
  EXPECT_EQ(rig.call("update_state"),
            Answer::success(json::parse(R"({"state":{"is":"Ready","version":"0.1.5"},"version":"0.1.4"})")));
  // A finished download must not make the program exit by itself; that is left to update_restart.
  EXPECT_EQ(rig.app.exits(), 0);

  EXPECT_EQ(rig.call("update_restart"), Answer::success());
  EXPECT_EQ(daemon::testing::read_file(rig.install / "corvanel-desktop"), program_saying("0.1.5"));
  // A file that the new archive does not hold must not be there afterwards: the install replaces
  // the folder's contents and does not merge into them.
  EXPECT_FALSE(fs::exists(rig.install / "old-only"));
  EXPECT_EQ(rig.app.exits(), 1);
  // Reading the restart mark clears it, so the second question is answered with false and one
  // install leads to one restart.
  EXPECT_TRUE(rig.updates.take_restart());
  EXPECT_FALSE(rig.updates.take_restart());
  // The guard was given back.
  EXPECT_TRUE(rig.one.take());
}

TEST(UpdateCommands, RestartWhenNotReadyAnswersNullAndTakesNothing) {
  // One state with nothing found, one with updates off and one in the middle of a download. None
  // of them has an archive that could be installed.
  for (UpdateState state : {UpdateState(update::Idle{}), UpdateState(update::Off{"TestHome"}),
                            UpdateState(update::Downloading{"0.1.5", 0, std::nullopt})}) {
    CommandsRig rig;
    rig.updates.replace(state);
    // Another operation holds the guard: still no busy answer.
    auto held = rig.one.take();
    // Without the guard in hand this case would prove nothing. With it, a success shows that the
    // state is looked at before the guard.
    ASSERT_TRUE(held);
    auto before = snapshot(rig.root.root());
    EXPECT_EQ(rig.call("update_restart"), Answer::success());
    EXPECT_EQ(rig.updates.read(), state);
    // Neither the state nor a file has changed, and no exit was asked for: the command did
    // nothing, although it answered with success.
    EXPECT_EQ(snapshot(rig.root.root()), before);
    EXPECT_EQ(rig.app.exits(), 0);
  }
}

// A busy guard refuses the restart for the moment but does not use up the update.
TEST(UpdateCommands, RestartWhileAnotherOperationRunsIsRefused) {
  CommandsRig rig;
  rig.make_ready(UpdateRig::good_archive("0.1.5"));
  auto before = snapshot(rig.root.root());
  {
    // The guard is held until the end of this block, so the restart after it finds it free.
    auto held = rig.one.take();
    ASSERT_TRUE(held);
    // The text is a title and an explanation with a line break between them.
    EXPECT_EQ(rig.call("update_restart"),
              Answer::failure(json::string("Corvanel is busy setting up\nWait for it to finish, then try again.")));
    EXPECT_EQ(snapshot(rig.root.root()), before);
    // Still Ready, with the archive kept, so no new download is needed.
    EXPECT_EQ(rig.state(), R"({"is":"Ready","version":"0.1.5"})");
  }
  // The update waited for the guard.
  EXPECT_EQ(rig.call("update_restart"), Answer::success());
  EXPECT_EQ(daemon::testing::read_file(rig.install / "corvanel-desktop"), program_saying("0.1.5"));
}

TEST(UpdateCommands, TwoRestartsAtOnceInstallOnce) {
  CommandsRig rig;
  rig.make_ready(UpdateRig::big_archive("0.1.5"));
  std::optional<Answer> first;
  std::optional<Answer> second;
  // Both calls are started before the loop is run for an answer, so the second does not wait until
  // the first has finished.
  rig.start("update_restart", first);
  rig.start("update_restart", second);
  ASSERT_TRUE(rig.run_until([&] { return first && second; }));
  // One exit for two calls is what shows that the update was installed once.
  EXPECT_EQ(rig.app.exits(), 1);
  EXPECT_EQ(daemon::testing::read_file(rig.install / "corvanel-desktop"), program_saying("0.1.5"));
  // Which call wins is left open. At least one must succeed; the other may be told that the guard
  // is taken, or succeed without doing anything because the state is no longer Ready. Two busy
  // answers would fail.
  const Answer busy =
      Answer::failure(json::string("Corvanel is busy setting up\nWait for it to finish, then try again."));
  // One installed; the other found the guard taken, or nothing left to install.
  EXPECT_TRUE((*first == Answer::success() && (*second == busy || *second == Answer::success())) ||
              (*second == Answer::success() && *first == busy))
      << json::serialize(first->value) << " " << json::serialize(second->value);
}

// Signed as they should be, but what they hold would leave the folder: the
// install ends Failed with the text, the folder is as it was, and the next
// check starts again.
TEST(UpdateCommands, ARefusedInstallEndsFailedAndChangesNothing) {
  // This entry is a good one and stands first in each archive, so an install that wrote entries as
  // it read them would have changed the folder before it came to the bad one.
  const TarEntry program{"corvanel-desktop", TarEntry::Kind::File, program_saying("0.1.5"), 0755};
  struct Case {
    std::vector<TarEntry> entries;
    std::string why;
  };
  // Three ways out of the folder: a path that climbs up, an absolute path and a link. The link's
  // own name is harmless, so its target has to be looked at too.
  const std::vector<Case> cases = {
      {{program, {"../x", TarEntry::Kind::File, "outside"}},
       "corvanel-desktop-0.1.5.tar holds a path outside its folder: ../x"},
      {{program, {"/tmp/corvanel-update-absolute", TarEntry::Kind::File, "outside"}},
       "corvanel-desktop-0.1.5.tar holds a path outside its folder: /tmp/corvanel-update-absolute"},
      {{program, {"up", TarEntry::Kind::Link, "../../.."}},
       "corvanel-desktop-0.1.5.tar holds a link that leaves its folder: up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CommandsRig rig;
    // The check goes by the signature and not by the paths inside, so these archives reach Ready
    // and are refused at the install.
    rig.make_ready(tar_of(c.entries));
    auto before = snapshot(rig.root.root());
    // The page gets a title and the reason, while the state keeps the reason alone.
    EXPECT_EQ(rig.call("update_restart"),
              Answer::failure(json::string("The update could not be put in place\n" + c.why)));
    EXPECT_EQ(rig.state(), json::serialize(json::object{{"is", "Failed"}, {"why", c.why}}));
    EXPECT_EQ(snapshot(rig.root.root()), before);
    // This path lies outside the rig's folder, where the snapshots do not look.
    EXPECT_FALSE(fs::exists("/tmp/corvanel-update-absolute"));
    EXPECT_EQ(rig.app.exits(), 0);
    EXPECT_FALSE(rig.updates.take_restart());
    // The archive was dropped; the next check fetches it again.
    EXPECT_EQ(rig.call("update_restart"), Answer::success());
    // Publishes a good archive under the same version, which shows that the refused one is not
    // used again.
    rig.make_ready(UpdateRig::good_archive("0.1.5"));
    // Two checks with a manifest and an archive each. The restart between them asked the server
    // for nothing.
    EXPECT_EQ(rig.server.requests().size(), 4u);
  }
}

// One action does what fits the state: from Idle it checks as a manual check does, with a dialog
// at the end, and from Ready it installs.
TEST(UpdateCommands, TheTraysItemChecksOrInstalls) {
  CommandsRig rig;
  rig.publish("0.1.5");
  ASSERT_TRUE(rig.run(update_action(rig.context)));
  EXPECT_EQ(rig.state(), R"({"is":"Ready","version":"0.1.5"})");
  ASSERT_EQ(rig.app.messages().size(), 1u);
  {
    // Taken for one call, to see how the action reports a busy guard. There is no page to answer,
    // so the text appears as an error dialog, with the title and the explanation in separate
    // parts.
    auto held = rig.one.take();
    ASSERT_TRUE(held);
    ASSERT_TRUE(rig.run(update_action(rig.context)));
  }
  EXPECT_EQ(rig.app.messages().back(),
            "error: Corvanel is busy setting up | Wait for it to finish, then try again.");
  // The guard is free again and the state is still Ready, so the same action now installs.
  ASSERT_TRUE(rig.run(update_action(rig.context)));
  EXPECT_EQ(rig.app.exits(), 1);
  EXPECT_EQ(daemon::testing::read_file(rig.install / "corvanel-desktop"), program_saying("0.1.5"));
}

}  // namespace
}  // namespace corvanel::desktop
