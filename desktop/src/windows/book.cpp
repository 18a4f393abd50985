/*
 * Holds the window records in memory and moves them to and from windows.json. The constructor
 * loads them, falling back to windows.last.json; after that the changing methods work under mutex_
 * and set dirty_, which save() reads to decide whether to write. Records are found by label with a
 * linear search, and readers get copies, so no reference into the list leaves the lock.
 */
#include "desktop/src/windows/book.hpp"

#include <system_error>

#include "base/log.hpp"
#include "base/files.hpp"
#include "daemon/records/codec.hpp"

namespace corvanel::desktop {

// A whole number in the text may come back as an integer value, so all three number kinds are
// converted to double. An integer beyond 2^53 may be rounded.
struct F64 {
  static bool read(records::Reader& r, double& out) {
    int c = r.peek_token();
    if (c < 0) return r.fail_next("EOF while parsing a value");
    // Only a minus sign or a digit can start a JSON number; refusing the rest here means that the
    // last branch below can only meet an unsigned integer.
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type("f64");
    boost::json::value number;
    if (!r.read_any(number)) return false;
    out = number.is_double()  ? number.get_double()
          : number.is_int64() ? static_cast<double>(number.get_int64())
                              : static_cast<double>(number.get_uint64());
    return true;
  }
  static void write(records::Writer& w, double value) { w.number(value); }
};

namespace {

// Both files hold this; `v` is required and written as 1, its value unread.
struct SavedWindows {
  std::uint32_t v = 1;
  std::vector<Win> windows;

  static constexpr std::string_view record_name = "SavedWindows";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("v", &SavedWindows::v), field("windows", &SavedWindows::windows)};
  }
};

constexpr unsigned kFileMode = 0600;

}  // namespace

std::string book_text(const std::vector<Win>& windows) {
  return records::write_compact(SavedWindows{.windows = windows});
}

Result<std::vector<Win>> read_book_text(std::string_view text) {
  auto saved = records::read<SavedWindows>(text);
  if (!saved) return saved.error();
  return std::move(saved->windows);
}

// Takes no lock, since no other thread can know the book before its constructor ends.
Book::Book(const std::filesystem::path& app_folder) : path_(app_folder / "windows.json") {
  std::error_code error;
  std::filesystem::create_directories(app_folder, error);
  if (error) base::log_line(app_folder.string() + ": " + error.message());

  auto current = base::read_text_file(path_);
  // A missing file is no damage, so it goes straight to the fall-back with nothing to set aside.
  if (current.failure != base::ReadFailure::missing) {
    auto windows = current.ok() ? read_book_text(current.text) : Result<std::vector<Win>>(fail(current.reason));
    // The copy is made only from text that was read as a book, so a damaged windows.json never
    // replaces the last good one.
    if (windows) {
      // A failed copy only costs the fall-back of a later start.
      (void)base::write_atomic(app_folder / "windows.last.json", current.text, kFileMode);
      windows_ = std::move(*windows);
      return;
    }
    // One that cannot be read is kept too: the next save would replace it.
    base::set_aside_damaged(path_, windows.error().message, "the windows of the last good start are used");
  }

  auto last = base::read_text_file(app_folder / "windows.last.json");
  if (!last.ok()) return;
  auto windows = read_book_text(last.text);
  if (!windows) return;
  windows_ = std::move(*windows);
  // The next save puts the last good windows back in windows.json.
  dirty_ = !windows_.empty();
}

// The caller holds mutex_, and the pointer is good only until windows_ next grows or shrinks.
Win* Book::first(std::string_view label) {
  for (auto& win : windows_) {
    if (win.id == label) return &win;
  }
  return nullptr;
}

void Book::add(Win win) {
  std::lock_guard lock(mutex_);
  windows_.push_back(std::move(win));
  dirty_ = true;
}

void Book::set_frame(std::string_view label, bool fullscreen, bool maximized, std::optional<Frame> frame) {
  std::lock_guard lock(mutex_);
  Win* win = first(label);
  if (win == nullptr) return;
  // Compared below, so that a report with unchanged values causes no write.
  Win before = *win;
  win->fullscreen = fullscreen;
  win->maximized = maximized;
  // A full-screen or maximised window keeps the frame it had before.
  if (!fullscreen && !maximized && frame) win->frame = frame;
  if (*win != before) dirty_ = true;
}

void Book::set_view(std::string_view label, boost::json::value view) {
  std::lock_guard lock(mutex_);
  Win* win = first(label);
  if (win == nullptr || win->view == view) return;
  win->view = std::move(view);
  dirty_ = true;
}

boost::json::value Book::view(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& win : windows_) {
    if (win.id == label) return win.view;
  }
  return nullptr;
}

void Book::remove(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const Win& win) { return win.id == label; });
  dirty_ = true;
}

std::vector<Win> Book::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

Result<Saved> Book::save() {
  std::vector<Win> copy;
  {
    std::lock_guard lock(mutex_);
    if (!dirty_) return Saved::nothing_to_write;
    // Cleared in the same locked step that takes the copy: a change made during the write sets it
    // again and reaches the next save. Clearing it after the write would lose that change.
    dirty_ = false;
    copy = windows_;
  }
  auto written = base::write_atomic(path_, book_text(copy), kFileMode);
  if (!written) {
    std::lock_guard lock(mutex_);
    // The next save tries again, with the list as it is then and not with this copy.
    dirty_ = true;
    return written.error();
  }
  return Saved::written;
}

void Book::save_now() {
  auto saved = save();
  if (!saved) base::log_line("the windows could not be saved: " + saved.error().message);
}

}  // namespace corvanel::desktop
