/*
 * Drives the tray icon through function pointers looked up in a library opened at run time. create
 * finds the calls, builds the first menu and shows the icon; later models come in through apply,
 * which hops onto the window thread and either rebuilds the menu or updates the changed items in
 * place. build and update share a map from entry id to menu item, and a click reports that same
 * id. GTK state is touched on the window thread only.
 */
#include "desktop/shell/tray_indicator.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <map>

#include "desktop/shell/gtk_shell.hpp"
#include "desktop/src/tray/icon.hpp"

namespace corvanel::desktop {
namespace {

// The few calls of the library's C interface this tray makes.
using IndicatorNew = GObject* (*)(const char* id, const char* icon, int category);
using SetIconThemePath = void (*)(GObject*, const char* path);
using SetIconFull = void (*)(GObject*, const char* icon, const char* description);
using SetMenu = void (*)(GObject*, GtkMenu*);
using SetStatus = void (*)(GObject*, int status);
// The library's enum values are written as plain numbers, as its functions are declared here by
// hand.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The name serves both as the PNG file's stem in write_tray_icons and as the icon name given to
// the library, so the two must keep coming from here.
const char* look_name(TrayLook look) {
  switch (look) {
    case TrayLook::Attention:
      return "attention";
    case TrayLook::Dimmed:
      return "dimmed";
    case TrayLook::Plain:
      break;
  }
  return "plain";
}

}  // namespace

// Menu items hold this object's address as their signal data, so it lives on the heap and keeps
// its address when the IndicatorTray takes it over. It holds one reference each to the indicator
// and the menu, which the IndicatorTray destructor releases.
struct IndicatorTray::Impl {
  void* library = nullptr;
  SetIconFull set_icon_full = nullptr;
  SetMenu set_menu = nullptr;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Borrowed pointers: the menu owns the items, so an entry is good only until the next build.
  std::map<std::string, GtkWidget*, std::less<>> items;
  Click click;
  // Set while the tray itself sets a check, which GTK reports as a click.
  bool applying = false;

  void set_look(TrayLook look) { set_icon_full(indicator, look_name(look), "Corvanel"); }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->applying) return;
    // The check follows the daemon's reported mode, not the click.
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
      // GTK has already flipped the check when this handler runs. An unchecked item that is
      // clicked is now checked; setting it back to the stored state emits "activate" again, which
      // the flag makes this handler ignore.
      impl->applying = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                     g_object_get_data(G_OBJECT(item), "corvanel-checked") != nullptr);
      impl->applying = false;
    }
    impl->click(static_cast<const char*>(g_object_get_data(G_OBJECT(item), "corvanel-id")));
  }

  void set_check(GtkWidget* item, bool checked) {
    // Stored before the check is set, as on_activate goes back to this value after a click. The
    // pointer is only a flag: null means unchecked.
    g_object_set_data(G_OBJECT(item), "corvanel-checked", checked ? item : nullptr);
    applying = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    applying = false;
  }

  // Calls itself for submenus. Only an item without children reports clicks; one with children
  // just opens its submenu.
  GtkWidget* build_item(const TrayEntry& entry) {
    GtkWidget* item = entry.check == TrayCheck::None ? gtk_menu_item_new_with_label(entry.text.c_str())
                                                     : gtk_check_menu_item_new_with_label(entry.text.c_str());
    // The item keeps its own copy of the id, freed with it, because the entry may be gone by the
    // time of a click.
    g_object_set_data_full(G_OBJECT(item), "corvanel-id", g_strdup(entry.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.check != TrayCheck::None) set_check(item, entry.check == TrayCheck::Checked);
    if (!entry.children.empty()) {
      GtkWidget* sub = gtk_menu_new();
      for (const auto& child : entry.children) gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(child));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    } else {
      g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
    }
    items[entry.id] = item;
    return item;
  }

  void build(const std::vector<TrayEntry>& entries) {
    items.clear();
    GtkWidget* built = gtk_menu_new();
    for (const auto& entry : entries) {
      if (entry.id == "open" || entry.id == "update") {
        gtk_menu_shell_append(GTK_MENU_SHELL(built), gtk_separator_menu_item_new());
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(built), build_item(entry));
    }
    gtk_widget_show_all(built);
    // Turns the new menu's floating reference into one this object owns. The old menu is released
    // only after the library has been given the new one.
    g_object_ref_sink(built);
    set_menu(indicator, GTK_MENU(built));
    if (menu != nullptr) g_object_unref(menu);
    menu = built;
  }

  // Changes label, sensitivity and check of an existing item, and ignores an unknown id. Children
  // and the kind of item stay as build_item made them, so a change to those needs build.
  void update(const TrayEntry& entry) {
    auto found = items.find(entry.id);
    if (found == items.end()) return;
    GtkWidget* item = found->second;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.check != TrayCheck::None) set_check(item, entry.check == TrayCheck::Checked);
  }
};

Result<void> write_tray_icons(const std::filesystem::path& folder, std::span<const unsigned char> rgba) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(folder.string() + ": " + error.message());
  for (TrayLook look : {TrayLook::Plain, TrayLook::Attention, TrayLook::Dimmed}) {
    std::vector<unsigned char> pixels = tray_icon_pixels(rgba, look);
    // The pixbuf neither copies nor frees the data, so `pixels` is declared first and outlives it.
    // A row is 32 * 4 = 128 bytes, without padding.
    g_autoptr(GdkPixbuf) image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconSide,
                                                kTrayIconSide, kTrayIconSide * 4, nullptr, nullptr);
    const std::string path = (folder / (std::string(look_name(look)) + ".png")).string();
    g_autoptr(GError) failure = nullptr;
    if (gdk_pixbuf_save(image, path.c_str(), "png", &failure, nullptr) == FALSE) {
      return fail(path + ": " + failure->message);
    }
  }
  return {};
}

IndicatorTray::IndicatorTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

IndicatorTray::~IndicatorTray() {
  if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
  if (impl_->menu != nullptr) g_object_unref(impl_->menu);
  // The library stays loaded: its GObject types cannot be unregistered.
}

Result<std::unique_ptr<IndicatorTray>> IndicatorTray::create(const std::string& library,
                                                             std::filesystem::path icons, const TrayModel& first,
                                                             Click click) {
  auto impl = std::make_unique<Impl>();
  impl->click = std::move(click);
  // RTLD_NOW makes unresolved symbols fail here, where the error can be returned, and not at a
  // later call.
  impl->library = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (impl->library == nullptr) return fail(::dlerror());
  auto symbol = [&](const char* name) -> Result<void*> {
    void* found = ::dlsym(impl->library, name);
    if (found == nullptr) return fail(::dlerror());
    return found;
  };
  // Each lookup runs only if the one before it succeeded; otherwise it passes the error on. If the
  // icon call is missing, menu and status both carry its error, so the one check of status covers
  // all five.
  auto made = symbol("app_indicator_new");
  auto theme = made ? symbol("app_indicator_set_icon_theme_path") : made;
  auto icon = theme ? symbol("app_indicator_set_icon_full") : theme;
  auto menu = icon ? symbol("app_indicator_set_menu") : icon;
  auto status = menu ? symbol("app_indicator_set_status") : menu;
  if (!status) return status.error();
  impl->set_icon_full = reinterpret_cast<SetIconFull>(*icon);
  impl->set_menu = reinterpret_cast<SetMenu>(*menu);
  impl->indicator = reinterpret_cast<IndicatorNew>(*made)("corvanel-desktop", look_name(first.look),
                                                          kCategoryApplicationStatus);
  reinterpret_cast<SetIconThemePath>(*theme)(impl->indicator, icons.c_str());
  impl->build(first.entries);
  impl->set_look(first.look);
  // Activated last, when the icon folder, menu and look are already set.
  reinterpret_cast<SetStatus>(*status)(impl->indicator, kStatusActive);
  return std::unique_ptr<IndicatorTray>(new IndicatorTray(std::move(impl)));
}

// The change is worked out from `last`, not from what the menu shows, so `last` must be the model
// applied before. A wrong one would leave items or the look out of date.
void IndicatorTray::apply(TrayModel last, TrayModel next) {
  invoke_on_window_thread([impl = impl_.get(), last = std::move(last), next = std::move(next)] {
    const TrayMenuChange change = tray_menu_change(last.entries, next.entries);
    if (change.rebuild) {
      impl->build(next.entries);
    } else {
      for (const auto& entry : change.changed) impl->update(entry);
    }
    if (next.look != last.look) impl->set_look(next.look);
  });
}

}  // namespace corvanel::desktop
