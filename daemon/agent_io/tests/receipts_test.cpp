// Delivery receipts on a real folder: the digest, the reserve and commit
// sequence, folders that keep receipts private, and the removal of one
// terminal's receipts.
#include "daemon/agent_io/receipts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/hex.hpp"
#include "daemon/terminals/tests/registry_fixture.hpp"

namespace corvanel::daemon::testing {
namespace {

std::string hex_of(const crypto::Digest& digest) { return hex::encode(ByteView(digest)); }

// Keeps the permission bits along with setuid, setgid and sticky, and drops the file type, so the
// result can be compared with 0600 or 0700 exactly.
unsigned mode_of(const fs::path& path) {
  // Zeroed first, so that a failed stat reports the failure and then yields mode 0, not leftover
  // memory.
  struct stat seen {};
  EXPECT_EQ(::stat(path.c_str(), &seen), 0) << path;
  return seen.st_mode & 07777;
}

TEST(HashParts, LengthsGoBeforeEachPart) {
  EXPECT_EQ(hex_of(hash_parts({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The part "abc" with its length in front: 3 as eight bytes, lowest first, then the three
  // letters, 8 + 3 = 11. The explicit size is needed, since a string built from the pointer alone
  // would end at the first zero byte.
  std::string eleven("\x03\0\0\0\0\0\0\0abc", 11);
  std::string_view part(eleven);
  std::vector<ByteView> whole = {as_bytes(part)};
  EXPECT_EQ(hash_parts({"abc"}), crypto::provider().sha256(whole));
  // The lengths keep ("ab", "c") apart from ("a", "bc").
  EXPECT_NE(hash_parts({"ab", "c"}), hash_parts({"a", "bc"}));
}

class Receipts : public ::testing::Test {
 protected:
  RegistryHome home_root;
  // Made from home_root, so it has to be declared after it.
  fs::path home = home_root.folder("home");
};

TEST_F(Receipts, ReserveCommitAndRetries) {
  Receipt first = receipt_for(home, "aaaa0001", "m1", "hello");
  // The path depends on the terminal and message ids only, while the text goes into the contents.
  // The same id sent with another text therefore meets the same file and can be told apart there.
  EXPECT_EQ(first.path, home / "receipts" / hex_of(hash_parts({"aaaa0001"})) / hex_of(hash_parts({"m1"})));
  EXPECT_EQ(first.contents, hash_parts({"aaaa0001", "m1", "hello"}));

  EXPECT_EQ(*run(reserve_receipt(first)), ReceiptState::reserved);
  EXPECT_EQ(read_file(first.path), "") << "reserved is an empty file";
  EXPECT_EQ(*run(reserve_receipt(first)), ReceiptState::taken) << "reserved twice without a commit";
  ASSERT_TRUE(run(commit_receipt(first)));
  EXPECT_EQ(mode_of(first.path), 0600u);
  // A retry of a committed message learns that it was already delivered. The next line uses the
  // same id with another text, which is refused as taken.
  EXPECT_EQ(*run(reserve_receipt(first)), ReceiptState::committed);
  EXPECT_EQ(*run(reserve_receipt(receipt_for(home, "aaaa0001", "m1", "other"))), ReceiptState::taken);

  // Another terminal's id with the same message id lies elsewhere.
  Receipt elsewhere = receipt_for(home, "aaaa0002", "m1", "hello");
  EXPECT_NE(elsewhere.path.parent_path(), first.path.parent_path());
  EXPECT_EQ(*run(reserve_receipt(elsewhere)), ReceiptState::reserved);

  run(abandon_receipt(elsewhere));
  EXPECT_FALSE(fs::exists(elsewhere.path));
  run(abandon_receipt(elsewhere));  // a missing file is no failure
  EXPECT_EQ(*run(reserve_receipt(elsewhere)), ReceiptState::reserved) << "an abandoned id is free again";
}

TEST_F(Receipts, EveryMissingFolderIsPrivate) {
  fs::path deep = home / "not" / "yet";
  Receipt receipt = receipt_for(deep, "aaaa0001", "m1", "hello");
  ASSERT_EQ(*run(reserve_receipt(receipt)), ReceiptState::reserved);
  EXPECT_EQ(mode_of(receipt.path), 0600u);
  // None of these folders existed before the reserve, so it made all four, and each must be closed
  // to other users, not just the last.
  for (fs::path folder : {home / "not", deep, deep / "receipts", receipt.path.parent_path()}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

TEST_F(Receipts, FailuresNameTheFile) {
  // A file where the receipts folder should be.
  write_file(home / "receipts", "x");
  Receipt receipt = receipt_for(home, "aaaa0001", "m1", "hello");
  auto reserved = run(reserve_receipt(receipt));
  ASSERT_FALSE(reserved);
  // Reserving fails while making the folder, so the message names the folder; committing fails on
  // the receipt, so that one names the file itself.
  EXPECT_EQ(reserved.error().message, receipt.path.parent_path().string() + ": Not a directory");
  auto committed = run(commit_receipt(receipt));
  ASSERT_FALSE(committed);
  EXPECT_NE(committed.error().message.find(receipt.path.string()), std::string::npos) << committed.error().message;
}

TEST_F(Receipts, RemovingATerminalsReceiptsLeavesTheOthers) {
  Receipt gone = receipt_for(home, "aaaa0001", "m1", "hello");
  Receipt kept = receipt_for(home, "aaaa0002", "m1", "hello");
  ASSERT_TRUE(run(reserve_receipt(gone)));
  ASSERT_TRUE(run(reserve_receipt(kept)));
  ::testing::internal::CaptureStderr();
  remove_terminal_receipts(home, "aaaa0009");  // never had any
  remove_terminal_receipts(home, "aaaa0001");
  // Polled, because the removal may finish after the call has returned. Looking at the kept
  // receipt only afterwards means that the deletion has really run by then.
  EXPECT_TRUE(eventually([&] { return !fs::exists(gone.path.parent_path()); }));
  EXPECT_TRUE(fs::exists(kept.path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace corvanel::daemon::testing
