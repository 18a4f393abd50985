#pragma once
// What drives the update state: one check and its download, the timer of
// the automatic checks, the "update" event to every window, the install and
// restart, the tray's update item, and the three commands' bodies.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "desktop/src/account/http_client.hpp"
#include "desktop/src/commands/later.hpp"
#include "desktop/src/turn/flags.hpp"
#include "desktop/src/turn/front.hpp"
#include "desktop/src/update/state.hpp"

namespace corvanel::desktop {

inline constexpr auto kCheckLimit = std::chrono::seconds(30);

// What the update tasks ask of the application.
class UpdateApp {
 public:
  enum class Kind { Information, Error };
  virtual ~UpdateApp() = default;
  virtual void show_message(Kind kind, std::string title, std::string text) = 0;
  // Sets Quitting and asks the application to exit with status 0.
  virtual void exit_for_restart() = 0;
};

struct UpdateSettings {
  // The server's base address and the minisign public key line.
  std::string base;
  std::string key;
  std::string version;
  // Where the running program lies, and its file name there.
  std::filesystem::path install_folder;
  std::string program;
};

// The base address: CORVANEL_UPDATE_URL when CORVANEL_HOME is set and the
// value is a usable address, else `built`.
std::string update_base_url(std::string_view built);

// A program path on a disk image: it begins with "/Volumes/" or holds
// "/AppTranslocation/".
bool in_disk_image(std::string_view program);

// The state a start begins with, for the program at `program` with this
// key and the base address update_base_url chose (each may be empty).
UpdateState update_start_state(std::string_view program, std::string_view key, std::string_view base);

struct UpdateContext {
  Updates& updates;
  base::Clock& clock;
  std::shared_ptr<const HttpClient> http;
  UpdateSettings settings;
  UpdateApp& app;
  EventSender& events;
  OneAtATime& one;
};

asio::awaitable<void> update_check_download(UpdateContext& context, bool manual);
asio::awaitable<void> update_timer_loop(UpdateContext& context);
// Sends every change `reader` sees to every window; ends with the cell.
asio::awaitable<void> update_emit(UpdateContext& context, base::WatchReceiver<UpdateState> reader);
// Nothing, or "title\ntext".
asio::awaitable<std::optional<std::string>> install_update(UpdateContext& context);
asio::awaitable<void> update_action(UpdateContext& context);

// The commands' bodies; the checks they start live as long as this.
class UpdateCommandBodies final : public UpdateBodies {
 public:
  UpdateCommandBodies(UpdateContext& context, asio::any_io_executor runtime)
      : context_(context), runtime_(std::move(runtime)) {}
  Answer update_state() override;
  Answer update_check() override;
  asio::awaitable<Answer> update_restart() override;

 private:
  UpdateContext& context_;
  asio::any_io_executor runtime_;
  base::TaskSet tasks_;
};

}  // namespace corvanel::desktop
