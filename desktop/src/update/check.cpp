/*
 * Looks for updates on a timer or on request, downloads and holds a newer version, and installs it
 * when asked. All paths meet in UpdateContext: update_check_download goes on only if the shared
 * state accepts Ask, check_and_download stores the archive there, and install_update takes it out
 * again under a guard. Network and disk work runs as blocking jobs that the coroutines await, the
 * check and the download with a time limit. The context is passed by reference, so it must outlive
 * the coroutines started with it.
 */
#include "desktop/src/update/check.hpp"

#include <cstdlib>
#include <memory>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "desktop/src/account/address.hpp"
#include "desktop/src/update/updater.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace json = boost::json;
using namespace update;
using namespace std::chrono_literals;

namespace {

constexpr auto kFirstLook = 15s;
constexpr auto kLookEvery = 600s;
// recent compares whole seconds with <=, so 86399 makes a completed check stale at exactly 86400
// seconds: 86399.9 is cut to 86399 and still fresh. The 3599 works the same way for one hour.
constexpr auto kCompletedFresh = 86399s;
constexpr auto kAttemptedFresh = 3599s;

std::string joined(UiKey title, UiKey text) {
  UiLang lang = ui_language();
  return std::string(ui_text(lang, title)) + "\n" + std::string(ui_text(lang, text));
}

void show_ready(UpdateContext& c, const std::string& version) {
  UiLang lang = ui_language();
  c.app.show_message(UpdateApp::Kind::Information, std::string(ui_text(lang, UiKey::updates_title)),
                     ui_text(lang, UiKey::update_ready, "version", version));
}

void show_off(UpdateContext& c, const Off& off) {
  UiLang lang = ui_language();
  c.app.show_message(UpdateApp::Kind::Information, std::string(ui_text(lang, UiKey::updates_title)),
                     std::string(ui_text(lang, off.why == "DiskImage" ? UiKey::disk_image : UiKey::updates_off)));
}

// How a check ended: an error, nothing newer, or a version downloaded.
struct Outcome {
  std::optional<std::string> error;
  std::optional<std::string> downloaded;
};

Outcome failed(std::string text) { return Outcome{std::move(text), std::nullopt}; }

// The outer Result fails when the job itself broke off, the inner one when its work failed;
// callers need only the one error.
template <class T>
Result<T> flat(Result<Result<T>> nested) {
  if (!nested) return nested.error();
  return std::move(*nested);
}

// The lambdas are made outside the coroutines: g++ 12 ends the life of a
// lambda built inside a co_await expression too early.
using Checked = std::optional<Result<Result<std::optional<Offer>>>>;
asio::awaitable<Checked> check_within(base::Clock& clock, std::shared_ptr<const Updater> updater) {
  return base::timeout(clock, kCheckLimit,
                       base::run_blocking_or_fail([updater] { return updater->check(); }, "the check ended abnormally"));
}

// Progress goes to the state in steps of at least kProgressBytes; none
// once the wait was given up (a later download may be running by then).
using Fetched = std::optional<Result<Result<VerifiedArchive>>>;
asio::awaitable<Fetched> download_within(base::Clock& clock, std::shared_ptr<const Updater> updater, Offer offer,
                                         Updates& updates, std::shared_ptr<std::atomic<bool>> stop) {
  auto counter = std::make_shared<ProgressCounter>();
  // counter and stop are shared because the transfer can go on after the wait was given up and
  // this coroutine has ended. updates is only referred to and must outlive the transfer.
  Updater::Progress progress = [&updates, counter, stop](std::uint64_t piece, std::optional<std::uint64_t> of) {
    if (stop->load()) return;
    if (auto step = counter->add(piece, of)) updates.apply(*step);
  };
  auto download = [updater, offer = std::move(offer), progress, stop] {
    return updater->download(offer, progress, *stop);
  };
  return base::timeout(clock, kDownloadLimit, base::run_blocking_or_fail(download, "the download ended abnormally"));
}

// Has no time limit, unlike the check and the download: the caller learns how the install really
// ended. Everything is moved into the job, so it refers to nothing of the caller's.
asio::awaitable<Result<Result<void>>> place_on_pool(VerifiedArchive archive, std::filesystem::path folder,
                                                    std::string program) {
  return base::run_blocking_or_fail(
      [archive = std::move(archive), folder = std::move(folder), program = std::move(program)] {
        return install_archive(archive, folder, program);
      },
      "the install ended abnormally");
}

asio::awaitable<Outcome> check_and_download(UpdateContext& c) {
  auto made = make_updater(c.http, c.settings.base, std::getenv("CORVANEL_UPDATE_CHANNEL"), c.settings.key,
                           c.settings.version);
  if (!made) co_return failed(made.error().message);
  auto updater = std::make_shared<const Updater>(std::move(*made));
  auto checked = co_await check_within(c.clock, updater);
  if (!checked) co_return failed("no answer");
  auto offer = flat(std::move(*checked));
  if (!offer) co_return failed(offer.error().message);
  if (!*offer) co_return Outcome{};

  // Must come before the next step, which moves the offer and its version away.
  c.updates.apply(Found{(*offer)->version});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto downloaded = co_await download_within(c.clock, updater, std::move(**offer), c.updates, stop);
  if (!downloaded) {
    // The transfer ends at its next progress call.
    stop->store(true);
    co_return failed("the download took too long");
  }
  auto archive = flat(std::move(*downloaded));
  if (!archive) co_return failed(archive.error().message);
  std::string version = archive->version();
  // Stored before the state is told, so that whoever acts on the new state finds an archive to
  // take. The version was copied out first because this moves the archive away.
  c.updates.store_pending(std::move(*archive));
  c.updates.apply(update::Downloaded{});
  co_return Outcome{std::nullopt, std::move(version)};
}

// Whether `then` lies no more than `fresh` whole seconds before `now`; a
// time after now counts as none.
bool recent(const std::optional<Updates::Time>& then, Updates::Time now, std::chrono::seconds fresh) {
  // A clock set back leaves a time in the future; taking it as none makes a check due instead of
  // blocking checks until the clock has caught up.
  if (!then || *then > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *then) <= fresh;
}

void send_answer(UpdateContext& c, const UpdateState& state) {
  c.events.send_event_to_all("update", update_answer(state, c.settings.version));
}

}  // namespace

std::string update_base_url(std::string_view built) {
  const char* home = std::getenv("CORVANEL_HOME");
  const char* chosen = std::getenv("CORVANEL_UPDATE_URL");
  if (home == nullptr || chosen == nullptr) return std::string(built);
  if (!usable_service_url(chosen)) {
    base::log_line("CORVANEL_UPDATE_URL is neither https nor http to this machine; it is not used");
    return std::string(built);
  }
  return chosen;
}

bool in_disk_image(std::string_view program) {
  // macOS mounts disk images under /Volumes and runs some freshly downloaded programs from a
  // read-only AppTranslocation path that begins differently, so that name is looked for anywhere
  // in the path.
  return program.starts_with("/Volumes/") || program.find("/AppTranslocation/") != std::string_view::npos;
}

UpdateState update_start_state(std::string_view program, std::string_view key, std::string_view base) {
  return initial_update_state(StartFacts{.disk_image = in_disk_image(program),
                                         .have_key_and_server = !key.empty() && !base.empty(),
                                         .test_home = std::getenv("CORVANEL_HOME") != nullptr,
                                         .update_url = std::getenv("CORVANEL_UPDATE_URL") != nullptr});
}

asio::awaitable<void> update_check_download(UpdateContext& c, bool manual) {
  UpdateState state = c.updates.read();
  if (const auto* ready = std::get_if<Ready>(&state)) {
    if (manual) show_ready(c, ready->version);
    co_return;
  }
  if (const auto* off = std::get_if<Off>(&state)) {
    if (manual) show_off(c, *off);
    co_return;
  }
  if (!c.updates.apply(Ask{manual})) co_return;
  // Noted before the check, while completed is set only after it went well, so the timer tries
  // again an hour after a failure but rests for a day after a success.
  c.updates.set_attempted(c.clock.wall_now());

  Outcome outcome = co_await check_and_download(c);

  auto now = c.clock.wall_now();
  UiLang lang = ui_language();
  if (outcome.error) {
    base::log_line("no update could be looked for: " + *outcome.error);
    c.updates.apply(Fail{*outcome.error, unix_seconds(now), manual});
    if (manual) {
      c.app.show_message(UpdateApp::Kind::Error, std::string(ui_text(lang, UiKey::update_check_failed)), *outcome.error);
    }
    co_return;
  }
  c.updates.set_completed(now);
  // check_and_download has already moved the state on; applying Current here would report a
  // downloaded version as nothing newer.
  if (outcome.downloaded) {
    if (manual) show_ready(c, *outcome.downloaded);
    co_return;
  }
  c.updates.apply(Current{unix_seconds(now)});
  if (manual) {
    c.app.show_message(UpdateApp::Kind::Information, std::string(ui_text(lang, UiKey::updates_title)),
                       ui_text(lang, UiKey::newest_version, "version", c.settings.version));
  }
}

asio::awaitable<void> update_timer_loop(UpdateContext& c) {
  co_await c.clock.sleep_for(kFirstLook);
  for (;;) {
    auto times = c.updates.times();
    auto now = c.clock.wall_now();
    // The times are read anew at each look, so a check asked for by hand also puts off the
    // timer's. After one that fails at once the next comes six looks later: 5 times 600 is 3000
    // seconds, still fresh, 6 times is 3600.
    if (!recent(times.completed, now, kCompletedFresh) && !recent(times.attempted, now, kAttemptedFresh)) {
      co_await update_check_download(c, false);
    }
    co_await c.clock.sleep_for(kLookEvery);
  }
}

asio::awaitable<void> update_emit(UpdateContext& c, base::WatchReceiver<UpdateState> reader) {
  for (;;) {
    bool changed = co_await reader.changed();
    if (!changed) co_return;
    send_answer(c, reader.borrow());
  }
}

// Answers nothing both when the restart is on its way and when no update is ready, so
// update_restart reports success for either; a refusal is a title, a newline and a text.
asio::awaitable<std::optional<std::string>> install_update(UpdateContext& c) {
  if (!std::holds_alternative<Ready>(c.updates.read())) co_return std::nullopt;
  // Taken before the archive, so that a refused call leaves it stored for later, and held until
  // the coroutine ends, across the wait.
  auto guard = c.one.take();
  if (!guard) co_return joined(UiKey::busy_title, UiKey::busy_note);
  auto pending = c.updates.take_pending();
  if (!pending) co_return std::nullopt;
  auto placed = flat(co_await place_on_pool(std::move(*pending), c.settings.install_folder, c.settings.program));
  if (!placed) {
    const std::string& text = placed.error().message;
    base::log_line("the update could not be put in place: " + text);
    // The archive was used up by the attempt. If the state stayed Ready, later checks would stop
    // at their first test with nothing left to install.
    c.updates.replace(Failed{text});
    co_return std::string(ui_text(ui_language(), UiKey::update_not_placed)) + "\n" + text;
  }
  c.updates.mark_restart();
  c.app.exit_for_restart();
  co_return std::nullopt;
}

asio::awaitable<void> update_action(UpdateContext& c) {
  if (!std::holds_alternative<Ready>(c.updates.read())) {
    co_await update_check_download(c, true);
    co_return;
  }
  auto refused = co_await install_update(c);
  if (!refused) co_return;
  std::size_t cut = refused->find('\n');
  std::string text = cut == std::string::npos ? "" : refused->substr(cut + 1);
  c.app.show_message(UpdateApp::Kind::Error, refused->substr(0, cut), std::move(text));
}

Answer UpdateCommandBodies::update_state() {
  return Answer::success(update_answer(context_.updates.read(), context_.settings.version));
}

Answer UpdateCommandBodies::update_check() {
  // The answer says only that the check was started; its result arrives as a message and through
  // the state.
  tasks_.spawn(runtime_, update_check_download(context_, true));
  return Answer::success();
}

asio::awaitable<Answer> UpdateCommandBodies::update_restart() {
  auto refused = co_await install_update(context_);
  if (refused) co_return Answer::failure(json::string(*refused));
  co_return Answer::success();
}

}  // namespace corvanel::desktop
