// corvanel-desktop: start-up. One running instance per session; it loads
// the window book, starts its saver, and opens the windows of the last run
// unless started for the tray only (--menu-bar). A second start brings the
// front window up. SIGTERM saves the book and exits 0.

#include <memory>
#include <set>

#include "base/log.hpp"
#include "desktop/src/assets/assets.hpp"
#include "desktop/shell/gtk_shell.hpp"
#include "desktop/src/main/app_folder.hpp"
#include "desktop/src/windows/app_windows.hpp"
#include "desktop/src/windows/book_saver.hpp"

namespace corvanel::desktop {
namespace {

// The embedded pages, each served with its own policy.
std::optional<Page> embedded_page(std::string_view path) {
  auto bytes = assets::served_bytes(assets::embedded(), path);
  if (!bytes) return std::nullopt;
  return Page{std::string(assets::content_type(path)), std::move(*bytes), assets::served_policy(assets::embedded(), path)};
}

int run(int argc, char** argv) {
  ShellOptions options = read_options(argc, argv);
  GtkShell shell(options, embedded_page);

  std::unique_ptr<Book> book;
  std::unique_ptr<AppWindows> windows;
  std::unique_ptr<BookSaver> saver;
  std::set<std::string> automated;

  ShellHooks hooks;
  hooks.startup = [&]() -> Result<void> {
    auto folder = app_folder();
    if (!folder) return folder.error();
    book = std::make_unique<Book>(*folder);
    windows = std::make_unique<AppWindows>(shell, *book);
    return {};
  };
  // A start that opened no window is a failed start, not a clean exit.
  bool start_failed = false;
  hooks.activate = [&](bool first) {
    if (!first) {
      base::log_line("corvanel-desktop: activated by a second start");
      auto shown = windows->front_window();
      if (!shown) base::log_line("a window could not be opened: " + shown.error().message);
      return;
    }
    if (!options.menu_bar) {
      auto restored = windows->restore_windows();
      if (!restored) {
        base::log_line("the app could not start: " + restored.error().message);
        start_failed = true;
        shell.quit();
        return;
      }
    }
    saver = std::make_unique<BookSaver>(*book);
  };
  hooks.close_requested = [&](std::string_view label) { return windows->close_app_window(label); };
  hooks.frame_changed = [&](std::string_view label) { windows->book_window_frame(label); };
  hooks.window_for_automation = [&]() -> std::optional<std::string> {
    for (const auto& label : shell.window_labels()) {
      if (is_app_window(label) && automated.insert(label).second) return label;
    }
    if (!windows->open_app_window(std::nullopt, nullptr)) return std::nullopt;
    auto labels = shell.window_labels();
    automated.insert(labels.back());
    return labels.back();
  };

  int status = shell.run(std::move(hooks));
  saver.reset();
  if (book) book->save_now();
  return start_failed ? 1 : status;
}

}  // namespace
}  // namespace corvanel::desktop

int main(int argc, char** argv) { return corvanel::desktop::run(argc, argv); }
