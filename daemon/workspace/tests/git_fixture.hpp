#pragma once
// A real git repository in a temporary folder, made by the test with the
// real git program, away from the user's own git configuration.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::daemon::testing {

using corvanel::testing::TempFolder;

class GitRepo {
 public:
  GitRepo() {
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    root_ = std::filesystem::canonical(folder_.path()) / "repo";
    std::filesystem::create_directories(root_);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& scratch() const { return folder_.path(); }

  // Runs git in the repository; the test fails when git does.
  std::string git(std::vector<std::string> args) {
    base::ProcessSpec plan;
    plan.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.org", "-c", "init.defaultBranch=main",
                 "-C", root_.string()};
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    auto ran = base::run_process_blocking(plan);
    EXPECT_TRUE(ran && ran->success()) << (ran ? ran->stderr_bytes : ran.error().message);
    return ran ? ran->stdout_bytes : std::string();
  }

  void init() { git({"init", "-q"}); }

  void write(const std::string& path, const std::string& content) const {
    std::filesystem::path full = root_ / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }

  void commit_all(const std::string& message = "c") {
    git({"add", "-A"});
    git({"commit", "-q", "-m", message});
  }

 private:
  TempFolder folder_;
  std::filesystem::path root_;
};

}  // namespace corvanel::daemon::testing
