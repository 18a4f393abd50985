/*
 * Turns a clicked tray entry's id into calls on TrayApp. Ids that name a waiting terminal are
 * checked against a fresh list, since the menu may be older than the click. The coroutine runs
 * this mapping as blocking work and drops its result.
 */
#include "desktop/src/tray/actions.hpp"

#include <optional>

#include "base/blocking.hpp"

namespace corvanel::desktop {
namespace {

std::optional<records::Awake> awake_of(std::string_view id) {
  if (id == "awake-off") return records::Awake::off;
  if (id == "awake-working") return records::Awake::working;
  if (id == "awake-plugged") return records::Awake::plugged;
  return std::nullopt;
}

}  // namespace

bool tray_menu_event(TrayApp& app, UiLang lang, std::string_view id) {
  if (id == "open") {
    app.open();
  } else if (id.starts_with("go:")) {
    const std::string_view term = id.substr(3);
    bool found = false;
    for (const auto& waiting : app.waiting()) found = found || waiting.id == term;
    // The agent may have stopped waiting since the menu was built.
    if (found) {
      app.deliver("go", std::string(term));
    } else {
      app.open();
    }
  } else if (id == "waiting") {
    // One snapshot serves both the empty check and front(), so the list cannot empty between them.
    auto waiting = app.waiting();
    if (waiting.empty()) {
      app.open();
    } else {
      app.deliver("go", waiting.front().id);
    }
  } else if (id == "add-phone") {
    app.deliver("menu", "add-phone");
  } else if (auto mode = awake_of(id)) {
    if (auto done = app.set_awake(*mode); !done) {
      app.show_error(std::string(ui_text(lang, UiKey::awake_failed)), done.error().message);
    }
  } else if (id == "update") {
    app.start_update();
  } else if (id == "quit") {
    app.ask_quit();
  } else {
    return false;
  }
  return true;
}

boost::asio::awaitable<void> tray_click_task(TrayApp& app, std::string id) {
  // The lambda holds references: id lives in the coroutine frame until the await ends, but app
  // must outlive the whole task.
  co_await base::run_blocking([&] { tray_menu_event(app, ui_language(), id); });
}

}  // namespace corvanel::desktop
