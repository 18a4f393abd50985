#pragma once
// The command surface over the host bodies under test, the other areas'
// bodies not there yet, called as the bridge calls it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>

#include "desktop/src/commands/commands.hpp"
#include "desktop/src/commands/tests/fixed_bodies.hpp"
#include "desktop/src/main/home_bodies.hpp"
#include "desktop/src/commands/tests/no_windows.hpp"

namespace corvanel::desktop::testing {

namespace json = boost::json;

struct Surface {
  Surface(HostBodies& host, OneAtATime& one, StartJob& start_job, const std::filesystem::path& folder)
      : book(folder),
        commands(CommandContext{.runtime = runtime.get_executor(),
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
                                .updates = updates,
                                .pairing = pairing}) {}

  // At-once bodies answer on the calling thread; tasks once the runtime ran.
  Answer call(const std::string& name, const std::string& args, const std::string& window = "w-000000000001") {
    std::optional<Answer> answered;
    // The answer callback writes to a local of this function, so it must fire before call returns.
    // Arguments that are not a JSON object throw here.
    Call c{.name = name,
           .payload = Payload(json::parse(args).as_object()),
           .window = window,
           .channel = [](std::uint32_t) -> ChannelPtr { return nullptr; },
           .answer = [&](Answer a) { answered = std::move(a); }};
    EXPECT_TRUE(commands.invoke_handler(std::move(c))) << name;
    // A run that ended for lack of work leaves the io_context stopped; without the restart, a
    // second call would run none of its tasks.
    runtime.restart();
    runtime.run();
    EXPECT_TRUE(answered.has_value()) << name;
    return answered.value_or(Answer::failure("no answer"));
  }

  // Members are built in this order and destroyed in reverse: runtime before pipes, offer before
  // pairing, and commands last, since its context is filled from the others.
  asio::io_context runtime;
  Book book;
  NoWindows windows;
  testing::FixedAccountBodies account;
  testing::FixedPreviewBodies previews;
  testing::FixedUpdateBodies updates;
  Pairing offer;
  PairingCommandBodies pairing{offer};
  Pending pending;
  Pipes pipes{runtime.get_executor()};
  Commands commands;
};

}  // namespace corvanel::desktop::testing
