#pragma once
// The command surface of the pages: invoke_handler takes every call the
// bridge lets through, finds the command by its exact name among the 42,
// reads its arguments in their declared order (stopping at the first that
// cannot be read, whose refusal is the answer) and runs its body, at once
// on the window thread or as a task on the app's runtime, answering once.
// A name that is no command is not taken: the bridge answers it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "desktop/src/bridge/call.hpp"
#include "desktop/src/commands/later.hpp"
#include "desktop/src/local/local_start.hpp"
#include "desktop/src/local/pipes.hpp"
#include "desktop/src/turn/flags.hpp"
#include "desktop/src/turn/pending.hpp"
#include "desktop/src/windows/book.hpp"

namespace corvanel::desktop {

// What the commands ask of the windows; called on the window thread.
class WindowActions {
 public:
  virtual ~WindowActions() = default;
  // A new app window showing `view`, cascaded from the source window.
  virtual Result<void> open_window(std::string_view source, boost::json::value view) = 0;
  // As the window's own close button does.
  virtual void close_window(std::string_view label) = 0;
  // The system's folder dialog, over the first app window brought forward;
  // `done` gets the chosen folder's URL, or nothing when none was chosen.
  using FolderChosen = std::function<void(std::optional<std::string> url)>;
  virtual void pick_folder(FolderChosen done) = 0;
};

// What the window tests' own command, automation_emit, asks of the app;
// called on the window thread.
class AutomationEvents {
 public:
  virtual ~AutomationEvents() = default;
  // As a tray entry hands an event to the front window.
  virtual void deliver_to_front(std::string event, boost::json::value payload) = 0;
  virtual void send_to_all(std::string_view event, const boost::json::value& payload) = 0;
};

struct CommandContext {
  // The multi-threaded runtime the task commands run on.
  asio::any_io_executor runtime;
  // Queues a function for the window thread; safe on any thread.
  std::function<void(std::function<void()>)> on_window_thread;
  WindowActions& windows;
  // The application folder (prefs.json).
  std::filesystem::path app_folder;
  Book& book;
  Pending& pending;
  Pipes& pipes;
  OneAtATime& one;
  StartJob& start_job;
  AccountBodies& account;
  HostBodies& host;
  PreviewBodies& previews;
  UpdateBodies& updates;
  PairingBodies& pairing;
  // Only under --automation: the table then also has automation_emit.
  AutomationEvents* automation = nullptr;
  // Set while a folder dialog is open.
  Picking picking{};
};

// The table's command names, in name order; never automation_emit.
std::vector<std::string_view> command_names();

class Commands {
 public:
  explicit Commands(CommandContext context) : context_(std::move(context)) {}

  // True when the name is a command; the call is then answered, by now or
  // by its task. False leaves the call unanswered.
  bool invoke_handler(Call call);

  CommandContext& context() { return context_; }

 private:
  CommandContext context_;
};

}  // namespace corvanel::desktop
