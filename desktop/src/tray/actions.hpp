#pragma once
// What a click on a tray entry does, by the entry's id. The actions reach
// the application through TrayApp, so that the table of ids is one pure
// function; tray_click_task runs it for each click on the runtime, never
// on the window thread.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"
#include "daemon/records/home.hpp"
#include "desktop/texts/ui_text.hpp"
#include "device/local_daemon_view.hpp"

namespace corvanel::desktop {

class TrayApp {
 public:
  virtual ~TrayApp() = default;
  // Brings the front window forward, opening one when none is open.
  virtual void open() = 0;
  // Hands the event to the front window (deliver_to_front).
  virtual void deliver(std::string event, std::string payload) = 0;
  // The terminals whose agent waits now.
  virtual std::vector<device::AttentionTerm> waiting() = 0;
  virtual Result<void> set_awake(records::Awake mode) = 0;
  virtual void show_error(std::string title, std::string text) = 0;
  // Starts the update entry's action and returns at once.
  virtual void start_update() = 0;
  // Shows the quit dialog and returns at once; its confirming button stops
  // the service and quits.
  virtual void ask_quit() = 0;
};

// True when the id is one of the tray's.
bool tray_menu_event(TrayApp& app, UiLang lang, std::string_view id);

// One click: tray_menu_event in the language of the moment, on the
// blocking pool (the keep-awake entries write settings.json).
boost::asio::awaitable<void> tray_click_task(TrayApp& app, std::string id);

}  // namespace corvanel::desktop
