#include "desktop/src/main/stop_and_quit.hpp"

#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

void stop_service_and_quit(const StopAndQuit& app) {
  const UiLang lang = ui_language();
  auto guard = app.one.take();
  if (!guard) {
    app.show_error(std::string(ui_text(lang, UiKey::busy_title)), std::string(ui_text(lang, UiKey::busy_note)));
    return;
  }
  if (auto stopped = app.stop(); !stopped) {
    app.show_error(std::string(ui_text(lang, UiKey::stop_failed)), stopped.error().message);
    return;
  }
  app.quitting.set();
  app.exit();
}

}  // namespace corvanel::desktop
