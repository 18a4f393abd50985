#pragma once
// The tray icon on a StatusNotifier host: libayatana-appindicator3, loaded
// at run time (the program starts without it only to say why it cannot),
// with a GtkMenu that the library exports over D-Bus. The icon's three
// looks are PNG files in a folder of this process; the menu's labels are
// shown as they are, without mnemonics. A session without a tray host is
// no error: the icon shows once one appears.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/result.hpp"
#include "desktop/src/tray/tray.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kTrayLibrary = "libayatana-appindicator3.so.1";

// The three looks of the 32 × 32 RGBA picture as plain.png, attention.png
// and dimmed.png in `folder`, which is made when missing.
Result<void> write_tray_icons(const std::filesystem::path& folder, std::span<const unsigned char> rgba);

class IndicatorTray final : public Tray {
 public:
  // On the window thread, with the entry's id, for every click.
  using Click = std::function<void(std::string id)>;

  // On the window thread: loads `library` (its loader's error is the
  // failure), shows the icons of `icons` (written by write_tray_icons) and
  // the menu of `first`.
  static Result<std::unique_ptr<IndicatorTray>> create(const std::string& library, std::filesystem::path icons,
                                                       const TrayModel& first, Click click);
  ~IndicatorTray() override;

  // From any thread; the change is made on the window thread.
  void apply(TrayModel last, TrayModel next) override;

  struct Impl;

 private:
  explicit IndicatorTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvanel::desktop
