#pragma once
// The window book: every app window's label, frame, full-screen and
// maximised flags and the page's view record, remembered across starts in
// windows.json of the application folder. Changes only touch memory under
// one lock; save() (the saver thread, and the exit) writes the file when
// something changed, outside the lock. windows.last.json keeps the book of
// the last start whose windows.json could be read, and stands in for a
// missing or damaged windows.json.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/result.hpp"
#include "daemon/records/fields.hpp"

namespace corvanel::desktop {

// Reads any JSON number as a 64-bit float (book.cpp).
struct F64;

// A window's last normal frame in logical pixels: position and content size.
struct Frame {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const Frame&, const Frame&) = default;

  static constexpr std::string_view record_name = "Frame";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field<F64>("x", &Frame::x), field<F64>("y", &Frame::y), field<F64>("w", &Frame::w),
                      field<F64>("h", &Frame::h)};
  }
};

struct Win {
  std::string id;
  std::optional<Frame> frame;
  bool fullscreen = false;
  bool maximized = false;
  // The page's own record, kept without being looked into.
  boost::json::value view;
  friend bool operator==(const Win&, const Win&) = default;

  static constexpr std::string_view record_name = "Win";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("id", &Win::id), field("frame", &Win::frame),
                      field("fullscreen", &Win::fullscreen).or_default(),
                      field("maximized", &Win::maximized).or_default(), field("view", &Win::view).or_default()};
  }
};

// The text of windows.json for these windows, and its reading.
std::string book_text(const std::vector<Win>& windows);
Result<std::vector<Win>> read_book_text(std::string_view text);

enum class Saved { written, nothing_to_write };

class Book {
 public:
  // Loads the book of the application folder, creating the folder; never
  // fails: what cannot be read leaves the book empty.
  explicit Book(const std::filesystem::path& app_folder);
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  void add(Win win);
  // For the first record of the label: the flags, and the frame only when
  // the window is neither full screen nor maximised and one was measured.
  void set_frame(std::string_view label, bool fullscreen, bool maximized, std::optional<Frame> frame);
  void set_view(std::string_view label, boost::json::value view);
  // Null when the label has no record.
  boost::json::value view(std::string_view label) const;
  // Every record of the label; marks the book changed even when none was.
  void remove(std::string_view label);
  std::vector<Win> windows() const;

  // Writes windows.json when the book changed since the last write.
  Result<Saved> save();
  // save(), its error written to standard error as the saver writes it.
  void save_now();

  const std::filesystem::path& path() const { return path_; }

 private:
  Win* first(std::string_view label);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::vector<Win> windows_;
  bool dirty_ = false;
};

}  // namespace corvanel::desktop
