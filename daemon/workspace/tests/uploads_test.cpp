// Upload file names and the pruning of old uploads.

#include "daemon/workspace/uploads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <fstream>

#include "tests/support/temp_folder.hpp"

namespace corvanel::daemon::workspace {
namespace {

namespace fs = std::filesystem;

TEST(UploadFileName, TableOfNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.png", "a.png"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
      {"dir/", "file"},
      {"", "file"},
      {"...", "file"},
      {".env", "env"},
      {"..a.b", "a.b"},
      {"a..b.", "a..b."},
      {"my file?:*#.txt", "my_file____.txt"},
      {"café_Ωμέγα-файл.txt", "café_Ωμέγα-файл.txt"},
      {"٣٤½.txt", "٣٤½.txt"},
      {"smile😀.png", "smile_.png"},
      {"tab\there\x01", "tab_here_"},
      {std::string(81, 'x') + "y", std::string(79, 'x') + "y"},
      {std::string(40, 'a') + std::string(50, 'b'), std::string(30, 'a') + std::string(50, 'b')},
      {"é" + std::string(80, 'z'), std::string(80, 'z')},
  };
  for (const auto& [proposed, expected] : cases) EXPECT_EQ(upload_file_name(proposed), expected) << proposed;
}

TEST(PruneUploads, AWeekOldStaysAndOlderGoesButFoldersStay) {
  corvanel::testing::TempFolder folder;
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto at = [&](const std::string& name, std::chrono::seconds age) {
    fs::path path = folder.path() / name;
    if (!fs::exists(path)) std::ofstream(path) << "x";
    auto when = std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  at("week", kUploadAge);
  at("older", kUploadAge + std::chrono::seconds(2));
  at("fresh", std::chrono::seconds(0));
  fs::create_directories(folder.path() / "old-folder");
  at("old-folder", kUploadAge * 3);
  prune_uploads(folder.path(), now);
  EXPECT_TRUE(fs::exists(folder.path() / "week"));
  EXPECT_TRUE(fs::exists(folder.path() / "fresh"));
  EXPECT_TRUE(fs::exists(folder.path() / "old-folder"));
  EXPECT_FALSE(fs::exists(folder.path() / "older"));
  prune_uploads(folder.path() / "missing", now);  // no folder: nothing happens
}

}  // namespace
}  // namespace corvanel::daemon::workspace
