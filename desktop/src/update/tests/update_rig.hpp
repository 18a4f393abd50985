#pragma once
// What the update tests share: a temporary root with an install folder and
// a signing key made by minisign, archives made and signed there, and a
// snapshot of every file under the root to show what an install changed.

#include <filesystem>
#include <map>
#include <string>

#include "daemon/host/tests/home_fixture.hpp"
#include "tests/support/update_standin.hpp"

namespace corvanel::desktop::testing {

namespace fs = std::filesystem;
using corvanel::testing::MinisignKey;
using corvanel::testing::TarEntry;
using corvanel::testing::tar_of;

// Path (under the root) to kind, mode and bytes or link target.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    std::string key = path.lexically_relative(root).string();
    std::string mode = std::to_string(daemon::testing::mode_of(path));
    if (it->is_symlink()) {
      out[key] = "link " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      out[key] = "folder " + mode;
    } else {
      out[key] = "file " + mode + " " + daemon::testing::read_file(path);
    }
  }
  return out;
}

// The program the archives carry, a shell script saying its version.
inline std::string program_saying(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

struct UpdateRig {
  daemon::testing::TempHome root;
  fs::path install = root.root() / "install";
  MinisignKey key{root.root() / "key"};

  UpdateRig() {
    fs::create_directories(install);
    daemon::testing::write_file(install / "corvanel-desktop", program_saying("0.1.4"));
    fs::permissions(install / "corvanel-desktop", fs::perms(0755));
    daemon::testing::write_file(install / "old-only", "kept by the old copy alone");
  }

  static std::string good_archive(const std::string& version) {
    return tar_of({{"corvanel-desktop", TarEntry::Kind::File, program_saying(version), 0755},
                   {"share", TarEntry::Kind::Folder, "", 0755},
                   {"share/notes.txt", TarEntry::Kind::File, "notes", 0644},
                   {"share/here", TarEntry::Kind::Link, "notes.txt"}});
  }
  // With a megabyte more, enough for a few progress steps.
  static std::string big_archive(const std::string& version) {
    return tar_of({{"corvanel-desktop", TarEntry::Kind::File, program_saying(version), 0755},
                   {"blob", TarEntry::Kind::File, std::string(1000000, 'b'), 0644}});
  }
};

}  // namespace corvanel::desktop::testing
