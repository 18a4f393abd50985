// The local host's status without a daemon and with something answering on
// attach.sock but no key yet, the backups of config.json, and a folder's
// name as text.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/enable/local_host.hpp"

namespace corvanel::desktop {
namespace {

namespace fs = std::filesystem;
using daemon::testing::mode_of;
using daemon::testing::read_file;
using daemon::testing::TempHome;
using daemon::testing::write_file;

// A listener on the path that accepts into its backlog and never answers.
base::UniqueFd listen_at(const fs::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  if (::listen(fd.get(), 4) != 0) std::abort();
  return fd;
}

TEST(LocalHost, NoDaemonIsNotRunningAndNoKeyIsRead) {
  TempHome home;
  fs::create_directories(home.paths().home / "keys");
  // Unreadable on purpose: it must not be looked at.
  write_file(home.file("keys/host.json"), "not json");
  auto status = local_host_status(home.paths());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
  EXPECT_EQ(status->host_key, "");
  // A socket file nobody listens on any more counts as no daemon too.
  { base::UniqueFd gone = listen_at(home.file("attach.sock")); }
  status = local_host_status(home.paths());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->running);
}

TEST(LocalHost, AnAnsweringSocketWithoutAKeyGivesTheReadersErrorAndMakesNone) {
  TempHome home;
  fs::create_directories(home.paths().home);
  base::UniqueFd listener = listen_at(home.file("attach.sock"));
  auto status = local_host_status(home.paths());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            home.file("keys/host.json").string() + " does not exist: corvaneld makes it when it first runs");
  EXPECT_FALSE(fs::exists(home.file("keys/host.json")));
  EXPECT_FALSE(fs::exists(home.file("keys")));
}

TEST(BackupDaemonConfig, NumberedWithinASecondAt0600AndTheNewestFiveKept) {
  TempHome home;
  fs::create_directories(home.paths().home);
  write_file(home.file("config.json"), "{\"v\":1}\n");
  const std::vector<std::string> names = {
      "config.json.before-100",   "config.json.before-100-2", "config.json.before-100-3",
      "config.json.before-100-4", "config.json.before-100-5", "config.json.before-100-6",
  };
  for (const std::string& name : names) {
    auto written = backup_daemon_config(home.paths(), 100);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, home.file(name));
    EXPECT_EQ(read_file(*written), "{\"v\":1}\n");
    EXPECT_EQ(mode_of(*written), 0600u);
  }
  // The oldest went; the count after the dash is a number, not text (-10
  // after -9), and freed names are not used again.
  EXPECT_FALSE(fs::exists(home.file(names[0])));
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(fs::exists(home.file(names[i]))) << names[i];
  for (int n = 7; n <= 10; ++n) ASSERT_TRUE(backup_daemon_config(home.paths(), 100));
  // A clock set back: the new backup is kept all the same.
  ASSERT_TRUE(backup_daemon_config(home.paths(), 99));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home.paths().home)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("config.json.")) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config.json.before-100-10", "config.json.before-100-7",
                                            "config.json.before-100-8", "config.json.before-100-9",
                                            "config.json.before-99"}));
  // A file of another name is never touched.
  write_file(home.file("config.json.before-notes"), "mine");
  ASSERT_TRUE(backup_daemon_config(home.paths(), 200));
  EXPECT_EQ(read_file(home.file("config.json.before-notes")), "mine");
}

TEST(BackupDaemonConfig, NoConfigurationIsAnError) {
  TempHome home;
  fs::create_directories(home.paths().home);
  auto written = backup_daemon_config(home.paths(), 100);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, home.file("config.json").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(home.file("config.json.before-100")));
}

TEST(FolderNameText, OnlyUtf8Names) {
  auto good = folder_name_text("/home/ana/Projekte/Größe");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "/home/ana/Projekte/Größe");
  auto bad = folder_name_text(fs::path("/home/ana/\xff\xfe"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "the folder's name is not valid text");
}

}  // namespace
}  // namespace corvanel::desktop
