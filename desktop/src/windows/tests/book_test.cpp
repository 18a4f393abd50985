/*
 * Tests the window book from its JSON text up to the files on disk. The text tests pin the written
 * form and the parse errors; the book tests build a temporary folder, put files in it, construct a
 * Book there and look at the records, the messages on stderr and what is left on disk. Save
 * results are the main probe: `written` means the book held a change, `nothing_to_write` that it
 * did not, and a successful save clears that mark for the next check. The last test leaves the
 * saving to a BookSaver.
 */
#include "desktop/src/windows/book.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <boost/json/parse.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/windows/book_saver.hpp"

namespace corvanel::desktop {
namespace {

using daemon::testing::CapturedStderr;
using daemon::testing::mode_of;
using daemon::testing::read_file;
using daemon::testing::TempHome;
using daemon::testing::write_file;
namespace fs = std::filesystem;

// The second record has only an id, so a book loaded from this text and saved again writes
// different bytes with equal records.
const std::string kLastGood =
    R"({"v":1,"windows":[{"id":"w-00000000000a","frame":{"x":10.0,"y":20.0,"w":1000.0,"h":700.0},)"
    R"("fullscreen":false,"maximized":true,"view":{"tabs":[1]}},{"id":"w-00000000000b"}]})";
// Its label differs from those in kLastGood, so the ids alone tell which of the two files a start
// used.
const std::string kCurrent = R"({"v":1,"windows":[{"id":"w-0000000000cc","frame":null,"view":"x"}]})";
// Expected in the message of each damaged row, also where no last good file exists.
const std::string kConsequence = "the windows of the last good start are used";

// Keeps order and duplicates, so comparing the result checks the sequence of records and not just
// which labels occur.
std::vector<std::string> ids(const std::vector<Win>& windows) {
  std::vector<std::string> out;
  for (const auto& w : windows) out.push_back(w.id);
  return out;
}

// The exact text matters here: whole coordinates keep a decimal (128 is written as 128.0), and a
// record with only an id still gets its frame, flags and view written out as null or false.
TEST(WindowBookText, WritesTheCompactFormAndReadsItBack) {
  std::vector<Win> windows{
      {.id = "w-0123456789ab", .frame = Frame{128, 128.5, 1280, 820}, .maximized = true,
       .view = boost::json::parse(R"({"panes":[1,2]})")},
      {.id = "w-ba9876543210"}};
  std::string text = book_text(windows);
  EXPECT_EQ(text,
            R"({"v":1,"windows":[{"id":"w-0123456789ab","frame":{"x":128.0,"y":128.5,"w":1280.0,"h":820.0},)"
            R"("fullscreen":false,"maximized":true,"view":{"panes":[1,2]}},)"
            R"({"id":"w-ba9876543210","frame":null,"fullscreen":false,"maximized":false,"view":null}]})");
  auto back = read_book_text(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, windows);
}

// Only `v`, `windows` and each record's `id` are required, and a frame that is present needs all
// its sides. Unknown fields are ignored, and the value of `v` is not checked: 7 reads as well as
// 1.
TEST(WindowBookText, ReadsOnlyWhatIsRequired) {
  struct Case {
    const char* text;
    std::optional<std::string> error;
  };
  // A missing field is reported at the brace that closes its object: `{"v":1}` is 7 characters
  // long, hence column 7. A wrong type is reported at the end of the value, so the string "1" in
  // columns 44 to 46 gives 46.
  const Case cases[] = {
      {R"({"v":7,"windows":[{"id":"w-1","extra":true}],"later":1})", std::nullopt},
      {R"({"v":1,"windows":[{"id":"w-1","frame":{"x":1,"y":-2,"w":3e2,"h":4}}]})", std::nullopt},
      {R"({"windows":[]})", "missing field `v` at line 1 column 14"},
      {R"({"v":1})", "missing field `windows` at line 1 column 7"},
      {R"({"v":1,"windows":[{"frame":null}]})", "missing field `id` at line 1 column 32"},
      {R"({"v":1,"windows":[{"id":"w-1","frame":{"x":1,"y":2,"w":3}}]})", "missing field `h` at line 1 column 57"},
      {R"({"v":1,"windows":[{"id":"w-1","frame":{"x":"1","y":2,"w":3,"h":4}}]})",
       "invalid type: string \"1\", expected f64 at line 1 column 46"},
  };
  for (const auto& c : cases) {
    auto read = read_book_text(c.text);
    if (c.error) {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message, *c.error) << c.text;
    } else {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    }
  }
  auto bare = read_book_text(R"({"v":1,"windows":[{"id":"w-1"}]})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->at(0), Win{.id = "w-1"});
  // Taken by index, so the row with the frame must stay second. It shows whole numbers, a negative
  // one and an exponent read as doubles: 3e2 becomes 300.
  auto frame = read_book_text(cases[1].text);
  EXPECT_EQ(frame->at(0).frame, (Frame{1, -2, 300, 4}));
}

// How a start finds windows.json and windows.last.json, and what it leaves.
TEST(WindowBook, LoadsTheCurrentFileOrTheLastGoodOne) {
  struct Case {
    const char* name;
    // For a folder or a fifo this holds the reason expected in the message, since no file is
    // written from it.
    std::optional<std::string> current;
    std::optional<std::string> last;
    std::vector<std::string> ids;
    bool damaged;       // windows.json set aside with a message
    bool saves;         // the first save writes windows.json
    // What stands in windows.json's place instead of a file of `current`.
    enum { file, folder, fifo } unreadable = file;
  };
  // The byte 0xff never occurs in valid UTF-8, while the JSON around it is well formed, so only
  // the encoding can cause the rejection.
  const std::string not_utf8 = "{\"v\":1,\"windows\":[{\"id\":\"\xff\"}]}";
  // A save is due just where records came from the last good file, because windows.json is then
  // gone or set aside. An empty last good file gives no records and so nothing to write.
  const Case cases[] = {
      {"first start", std::nullopt, std::nullopt, {}, false, false},
      {"good", kCurrent, kLastGood, {"w-0000000000cc"}, false, false},
      {"empty object", "{}", kLastGood, {"w-00000000000a", "w-00000000000b"}, true, true},
      {"broken json", R"({"v":1,"windows":[)", kLastGood, {"w-00000000000a", "w-00000000000b"}, true, true},
      {"frame lacking h", R"({"v":1,"windows":[{"id":"a","frame":{"x":1,"y":2,"w":3}}]})", kLastGood,
       {"w-00000000000a", "w-00000000000b"}, true, true},
      {"not utf-8", not_utf8, kLastGood, {"w-00000000000a", "w-00000000000b"}, true, true},
      {"deleted", std::nullopt, kLastGood, {"w-00000000000a", "w-00000000000b"}, false, true},
      {"damaged, no last good", "[]", std::nullopt, {}, true, false},
      {"last good damaged too", std::nullopt, "{\"v\":1", {}, false, false},
      {"last good empty", std::nullopt, R"({"v":1,"windows":[]})", {}, false, false},
      {"a folder", "Is a directory", kLastGood, {"w-00000000000a", "w-00000000000b"}, true, true, Case::folder},
      {"a fifo", "not a regular file", kLastGood, {"w-00000000000a", "w-00000000000b"}, true, true, Case::fifo},
      {"a folder, no last good", "Is a directory", std::nullopt, {}, true, false, Case::folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    fs::path app = home.root() / "deep" / "app";
    fs::create_directories(app);
    if (c.unreadable == Case::folder) {
      // The inner folder proves that the whole folder was moved aside with its contents, not
      // replaced by a new one.
      fs::create_directories(app / "windows.json" / "inside");
    } else if (c.unreadable == Case::fifo) {
      // Opening a fifo for reading normally blocks until a writer appears, and there is none here,
      // so a start that simply opened it would hang.
      ASSERT_EQ(::mkfifo((app / "windows.json").c_str(), 0600), 0);
    } else if (c.current) {
      write_file(app / "windows.json", *c.current);
    }
    if (c.last) write_file(app / "windows.last.json", *c.last);

    // Capture has to begin before the Book is constructed, because the message about a damaged
    // file is printed during construction.
    CapturedStderr err;
    Book book(app);
    std::string printed = err.text();

    EXPECT_EQ(ids(book.windows()), c.ids);
    if (c.damaged) {
      fs::path aside = app / "windows.json.damaged";
      if (c.unreadable == Case::folder) {
        EXPECT_TRUE(fs::is_directory(aside / "inside"));
      } else if (c.unreadable == Case::fifo) {
        EXPECT_TRUE(fs::is_fifo(aside));
      } else {
        EXPECT_EQ(read_file(aside), *c.current);
      }
      // For an ordinary file the parser's reason is left open and only the fixed start of the
      // message is compared; `rfind(prefix, 0) == 0` means "starts with".
      std::string why = c.unreadable == Case::file ? "" : *c.current;
      EXPECT_EQ(printed.rfind((app / "windows.json").string() + " is damaged: " + why, 0), 0u) << printed;
      EXPECT_NE(printed.find("; " + kConsequence + " (kept as " + aside.string() + ")\n"), std::string::npos)
          << printed;
    } else {
      EXPECT_EQ(printed, "");
    }
    // Only a windows.json that parsed becomes the last good one.
    if (c.current && !c.damaged) {
      EXPECT_EQ(read_file(app / "windows.last.json"), *c.current);
      EXPECT_EQ(mode_of(app / "windows.last.json"), 0600u);
    } else if (c.last) {
      EXPECT_EQ(read_file(app / "windows.last.json"), *c.last);
    }

    auto saved = book.save();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, c.saves ? Saved::written : Saved::nothing_to_write);
    if (c.saves) {
      // Compares records, not bytes: the save writes out the defaults that the last good text left
      // away.
      EXPECT_EQ(read_book_text(read_file(app / "windows.json")).value(), read_book_text(*c.last).value());
      EXPECT_EQ(mode_of(app / "windows.json"), 0600u);
    } else if (!c.current || c.damaged) {
      // A save with nothing to write must not create an empty windows.json either.
      EXPECT_FALSE(fs::exists(app / "windows.json"));
    }
  }
}

// Missing parent folders are created too. A new book starts unchanged, the added record makes one
// save write, and the next finds nothing. The second Book reads the same folder from disk, so it
// proves the record was really stored.
TEST(WindowBook, CreatesTheApplicationFolder) {
  TempHome home;
  fs::path app = home.root() / "a" / "b" / "app";
  Book book(app);
  EXPECT_TRUE(fs::is_directory(app));
  EXPECT_EQ(book.path(), app / "windows.json");
  EXPECT_EQ(*book.save(), Saved::nothing_to_write);
  book.add(Win{.id = "w-1"});
  EXPECT_EQ(*book.save(), Saved::written);
  EXPECT_EQ(*book.save(), Saved::nothing_to_write);
  EXPECT_EQ(ids(Book(app).windows()), std::vector<std::string>{"w-1"});
}

TEST(WindowBook, ChangesMarkTheBookOnlyWhenARecordChanged) {
  TempHome home;
  Book book(home.root());
  const Frame first{100, 100, 1280, 820};
  const Frame moved{300, 200, 1000, 700};
  book.add(Win{.id = "w-1", .frame = first});
  book.add(Win{.id = "w-2"});
  book.add(Win{.id = "w-1"});
  // Clears the mark left by the three adds, so that the first step below is judged by its own
  // change alone.
  ASSERT_EQ(*book.save(), Saved::written);

  struct Step {
    const char* name;
    std::function<void()> change;
    bool dirty;
  };
  // The steps share one book and depend on their order. While maximised or full screen, only the
  // flag changes and the old frame stays: w-1 keeps `first` until "back and moved" stores `moved`,
  // and "full screen" passes `first` without storing it. Removing an unknown label counts as a
  // change even so.
  const Step steps[] = {
      {"same frame", [&] { book.set_frame("w-1", false, false, first); }, false},
      {"unknown label", [&] { book.set_frame("w-9", false, false, moved); }, false},
      {"maximised keeps the frame", [&] { book.set_frame("w-1", false, true, moved); }, true},
      {"maximised again", [&] { book.set_frame("w-1", false, true, moved); }, false},
      {"back and moved", [&] { book.set_frame("w-1", false, false, moved); }, true},
      {"not measured", [&] { book.set_frame("w-1", false, false, std::nullopt); }, false},
      {"full screen", [&] { book.set_frame("w-1", true, false, first); }, true},
      {"view", [&] { book.set_view("w-2", boost::json::parse(R"({"a":1})")); }, true},
      {"same view", [&] { book.set_view("w-2", boost::json::parse(R"({"a":1})")); }, false},
      {"view of no record", [&] { book.set_view("w-9", 5); }, false},
      {"removing no record", [&] { book.remove("w-9"); }, true},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(*book.save(), step.dirty ? Saved::written : Saved::nothing_to_write) << step.name;
  }
  auto windows = book.windows();
  ASSERT_EQ(windows.size(), 3u);
  // Only the first record of a label is changed.
  EXPECT_EQ(windows[0], (Win{.id = "w-1", .frame = moved, .fullscreen = true}));
  EXPECT_EQ(windows[2], Win{.id = "w-1"});
  EXPECT_EQ(book.view("w-2"), boost::json::parse(R"({"a":1})"));
  // An unknown label reads as JSON null, the same as a record without a view.
  EXPECT_EQ(book.view("w-9"), nullptr);
  EXPECT_EQ(read_book_text(read_file(book.path())).value(), windows);

  // Unlike the changes above, removal takes out both records labelled w-1.
  book.remove("w-1");
  EXPECT_EQ(ids(book.windows()), std::vector<std::string>{"w-2"});
}

// A failed save must leave the change pending. Otherwise the last save here would answer
// `nothing_to_write` and the window would be lost.
TEST(WindowBook, AFailedWriteIsTriedAgain) {
  TempHome home;
  Book book(home.root());
  book.add(Win{.id = "w-1"});
  // A folder in the file's place makes the rename fail.
  fs::create_directory(book.path());
  auto failed = book.save();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find(book.path().string()), std::string::npos) << failed.error().message;
  {
    CapturedStderr err;
    // Returns no result; the failure shows on stderr instead, and the change stays pending after
    // this attempt as well.
    book.save_now();
    EXPECT_EQ(err.text().rfind("the windows could not be saved: " + book.path().string(), 0), 0u);
  }
  fs::remove(book.path());
  EXPECT_EQ(*book.save(), Saved::written);
  EXPECT_EQ(ids(read_book_text(read_file(book.path())).value()), std::vector<std::string>{"w-1"});
}

TEST(WindowBookSaver, WritesAChangeWithinItsPeriod) {
  TempHome home;
  Book book(home.root());
  // Declared after the book, so it is destroyed first and does not outlive the book it was given.
  BookSaver saver(book);
  auto start = std::chrono::steady_clock::now();
  book.add(Win{.id = "w-1"});
  // The file appears by itself; a loaded machine may take longer than 300 ms.
  while (!fs::exists(book.path())) {
    // A generous limit that ends the test if the file never appears, without failing on a slow
    // machine.
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ids(read_book_text(read_file(book.path())).value()), std::vector<std::string>{"w-1"});
  // Nothing more to write: the saver leaves the file alone.
  EXPECT_EQ(*book.save(), Saved::nothing_to_write);
}

}  // namespace
}  // namespace corvanel::desktop
