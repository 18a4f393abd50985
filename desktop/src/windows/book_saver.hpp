#pragma once
// BookSaver: the thread that looks every 300 ms whether the window book
// changed and writes it then, so that moving a window many times a second
// costs only memory. A failed write is printed and tried again next time.
// Dropping the saver stops its thread; the exit saves once more itself.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/src/windows/book.hpp"

namespace corvanel::desktop {

class BookSaver {
 public:
  static constexpr std::chrono::milliseconds kPeriod{300};

  explicit BookSaver(Book& book, std::chrono::milliseconds period = kPeriod);
  BookSaver(const BookSaver&) = delete;
  BookSaver& operator=(const BookSaver&) = delete;
  ~BookSaver();

 private:
  Book& book_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvanel::desktop
