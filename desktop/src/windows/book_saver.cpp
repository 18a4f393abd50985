/*
 * Calls Book::save_now() on its own thread once per period until the destructor sets stopping_,
 * wakes the thread and joins it.
 */
#include "desktop/src/windows/book_saver.hpp"

namespace corvanel::desktop {

BookSaver::BookSaver(Book& book, std::chrono::milliseconds period) : book_(book) {
  thread_ = std::thread([this, period] {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, period, [this] { return stopping_; })) {
      // Not held during the file write, which needs only the book's own lock.
      lock.unlock();
      book_.save_now();
      lock.lock();
    }
  });
}

BookSaver::~BookSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

}  // namespace corvanel::desktop
