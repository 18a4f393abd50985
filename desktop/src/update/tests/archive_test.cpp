// Signed archives: what verification refuses, what unpacking refuses, and
// that an install swaps the whole folder or leaves it as it was.

#include <gtest/gtest.h>

#include "desktop/src/update/archive.hpp"
#include "desktop/src/update/tests/update_rig.hpp"

namespace corvanel::desktop {
namespace {

using namespace testing;
// The name the error texts carry. It stays the same in every case, so a case offering 0.1.3 still
// reports corvanel-desktop-0.1.5.tar.
constexpr const char* kName = "corvanel-desktop-0.1.5.tar";

// Swaps the trusted comment's text and leaves the signature lines as they were, so the comment no
// longer matches what was signed. The newline in the search text keeps the "untrusted comment: "
// line from matching, and 18 is the length of that search text. The signature must hold such a
// line, as the result of find is not checked.
std::string with_trusted_comment(std::string signature, const std::string& comment) {
  std::size_t begin = signature.find("\ntrusted comment: ") + 18;
  std::size_t end = signature.find('\n', begin);
  return signature.replace(begin, end - begin, comment);
}

// Verifies a table of signatures against one key with 0.1.4 as the running version. The exact
// error text is compared, so a case refused for another reason than its own fails.
TEST(UpdateArchive, VerificationRefusesWhatIsNotSignedForThisUpdate) {
  UpdateRig rig;
  MinisignKey other(rig.root.root() / "other");
  auto key = read_update_key(rig.key.public_line());
  ASSERT_TRUE(key) << key.error().message;
  const std::string archive = UpdateRig::good_archive("0.1.5");
  const std::string good = rig.key.sign(archive, "timestamp:1767225600 version:0.1.5");
  std::string tampered = archive;
  // One flipped bit keeps the length as it was, so the change shows only in the contents.
  tampered[600] ^= 1;
  struct Case {
    std::string what;
    std::string signature;
    std::string bytes;
    std::string offered;
    std::string error;  // "" when it verifies
  };
  // A case has to get past the earlier checks to reach its own error. The older version is offered
  // as 0.1.3 and signed as 0.1.3, so it fails on not being newer rather than on a mismatch. The
  // unsigned comment names 0.1.6 and so does its offer, so believing that comment would let the
  // update through.
  const std::vector<Case> cases = {
      {"prehashed", good, archive, "0.1.5", ""},
      {"legacy", rig.key.sign(archive, "version:0.1.5", false), archive, "0.1.5", ""},
      {"tampered", good, tampered, "0.1.5", "the signature of corvanel-desktop-0.1.5.tar does not match it"},
      {"wrong key", other.sign(archive, "version:0.1.5"), archive, "0.1.5",
       "corvanel-desktop-0.1.5.tar was signed with another key"},
      {"no signed version", rig.key.sign(archive, "timestamp:1767225600 file:x.tar"), archive, "0.1.5",
       "the signature of corvanel-desktop-0.1.5.tar states no version"},
      {"two versions", rig.key.sign(archive, "version:0.1.5 version:0.1.6"), archive, "0.1.5",
       "the signature of corvanel-desktop-0.1.5.tar states no version"},
      {"other version than offered", rig.key.sign(archive, "version:0.1.6"), archive, "0.1.5",
       "corvanel-desktop-0.1.5.tar is signed for version 0.1.6, not 0.1.5"},
      {"older version", rig.key.sign(archive, "version:0.1.3"), archive, "0.1.3",
       "version 0.1.3 of corvanel-desktop-0.1.5.tar is not newer than 0.1.4"},
      {"the running version again", rig.key.sign(archive, "version:0.1.4"), archive, "0.1.4",
       "version 0.1.4 of corvanel-desktop-0.1.5.tar is not newer than 0.1.4"},
      {"unsigned trusted comment", with_trusted_comment(good, "timestamp:1767225600 version:0.1.6"), archive, "0.1.6",
       "the trusted comment of corvanel-desktop-0.1.5.tar is not signed"},
      {"no signature", "untrusted comment: x\nbm90IGEgc2lnbmF0dXJl\n", archive, "0.1.5",
       "the signature of corvanel-desktop-0.1.5.tar is not a minisign signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto verified = verify_archive(*key, c.signature, kName, c.bytes, c.offered, "0.1.4");
    if (c.error.empty()) {
      ASSERT_TRUE(verified) << verified.error().message;
      EXPECT_EQ(verified->version(), c.offered);
      EXPECT_EQ(verified->bytes(), archive);
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().message, c.error);
    }
  }
}

TEST(UpdateArchive, TheKeyIsAMinisignPublicKeyLine) {
  UpdateRig rig;
  EXPECT_TRUE(read_update_key(rig.key.public_line()));
  // Empty, too short, not base64 or of the wrong content: the message is the same for all of them.
  for (std::string bad : {"", "RWQ", "not base64 at all!", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    auto key = read_update_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error().message, "the update key is not a minisign public key");
  }
}

// Compares snapshots of the whole root taken before and after an install, then the install folder
// against an exact list.
TEST(UpdateArchive, AnInstallSwapsTheWholeFolder) {
  UpdateRig rig;
  auto key = read_update_key(rig.key.public_line());
  const std::string archive = UpdateRig::good_archive("0.1.5");
  auto verified = verify_archive(*key, rig.key.sign(archive, "version:0.1.5"), kName, archive, "0.1.5", "0.1.4");
  ASSERT_TRUE(verified) << verified.error().message;
  // What an install cut short left beside the folder goes first.
  fs::create_directories(rig.root.root() / ".install.new" / "half");
  daemon::testing::write_file(rig.root.root() / ".install.new" / "half" / "written", "cut short");
  auto before = snapshot(rig.root.root());
  // The leftover is taken out of the first snapshot alone, so the comparison fails if the install
  // leaves ".install.new" behind.
  std::erase_if(before, [](const auto& entry) { return entry.first.starts_with(".install.new"); });
  ASSERT_TRUE(install_archive(*verified, rig.install, "corvanel-desktop"));
  auto after = snapshot(rig.root.root());
  // Only the install folder changed, and it holds the archive alone.
  for (auto* side : {&before, &after}) {
    // Drops what lies inside the install folder but keeps the entry "install" itself, so the
    // folder must still be there as it was.
    std::erase_if(*side, [](const auto& entry) { return entry.first.starts_with("install/"); });
  }
  EXPECT_EQ(before, after);
  // Modes are in decimal: 493 is 0755 and 420 is 0644. The map is compared whole, so a file left
  // from the old install would fail the test.
  const std::map<std::string, std::string> installed = {
      {"corvanel-desktop", "file 493 " + program_saying("0.1.5")},
      {"share", "folder 493"},
      {"share/here", "link notes.txt"},
      {"share/notes.txt", "file 420 notes"},
  };
  EXPECT_EQ(snapshot(rig.install), installed);
}

// Each refused archive is signed as it should be: only its contents are
// wrong, and nothing of it reaches the install folder or beside it.
TEST(UpdateArchive, UnpackingRefusesWhatLeavesTheFolder) {
  struct Case {
    std::string what;
    std::vector<TarEntry> entries;
    std::string error;
  };
  // Put into the path and link cases so that they are not refused merely for lacking the program.
  const TarEntry program{"corvanel-desktop", TarEntry::Kind::File, program_saying("0.1.5"), 0755};
  // "share/../../x" goes down one folder and up two, ending one above the root, so looking at the
  // first part of a path is not enough to catch it. The case without entries stands for bytes that
  // are no tar at all.
  const std::vector<Case> cases = {
      {"dot-dot", {program, {"../x", TarEntry::Kind::File, "outside"}},
       "corvanel-desktop-0.1.5.tar holds a path outside its folder: ../x"},
      {"dot-dot inside", {program, {"share/../../x", TarEntry::Kind::File, "outside"}},
       "corvanel-desktop-0.1.5.tar holds a path outside its folder: share/../../x"},
      {"absolute", {program, {"/tmp/corvanel-absolute-x", TarEntry::Kind::File, "outside"}},
       "corvanel-desktop-0.1.5.tar holds a path outside its folder: /tmp/corvanel-absolute-x"},
      {"link up", {program, {"share", TarEntry::Kind::Link, "../.."}},
       "corvanel-desktop-0.1.5.tar holds a link that leaves its folder: share"},
      {"absolute link", {program, {"passwd", TarEntry::Kind::Link, "/etc/passwd"}},
       "corvanel-desktop-0.1.5.tar holds a link that leaves its folder: passwd"},
      {"hard link", {program, {"again", TarEntry::Kind::HardLink, "corvanel-desktop"}},
       "corvanel-desktop-0.1.5.tar holds a hard link: again"},
      {"no program", {{"share/notes.txt", TarEntry::Kind::File, "notes"}},
       "corvanel-desktop-0.1.5.tar holds no corvanel-desktop"},
      {"no tar", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig for each case keeps what one case might leave behind out of the next one's
    // snapshots.
    UpdateRig rig;
    auto key = read_update_key(rig.key.public_line());
    std::string archive = c.entries.empty() ? std::string("this is no tar file at all") : tar_of(c.entries);
    auto verified = verify_archive(*key, rig.key.sign(archive, "version:0.1.5"), kName, archive, "0.1.5", "0.1.4");
    // Verification must pass first; otherwise the refusal below would say nothing about unpacking.
    ASSERT_TRUE(verified) << verified.error().message;
    auto before = snapshot(rig.root.root());
    auto installed = install_archive(*verified, rig.install, "corvanel-desktop");
    ASSERT_FALSE(installed);
    if (!c.error.empty()) {
      EXPECT_EQ(installed.error().message, c.error);
    } else {
      // For bytes that are no tar, only the start of the message is fixed, not the reason that
      // follows.
      EXPECT_TRUE(installed.error().message.starts_with("corvanel-desktop-0.1.5.tar ")) << installed.error().message;
    }
    // The snapshot covers the root and not just the install folder, so a "../x" written beside the
    // folder would show.
    EXPECT_EQ(snapshot(rig.root.root()), before);
    // The absolute path lies outside the root, where the snapshot cannot see it. A file already
    // there before the test would fail this too.
    EXPECT_FALSE(fs::exists("/tmp/corvanel-absolute-x"));
  }
}

}  // namespace
}  // namespace corvanel::desktop
