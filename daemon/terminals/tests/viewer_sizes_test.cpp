#include "daemon/terminals/viewer_sizes.hpp"

#include <gtest/gtest.h>

namespace corvanel::daemon {
namespace {

constexpr TermSize kA{100, 40};
constexpr TermSize kB{60, 20};
constexpr TermSize kC{120, 50};

TEST(ViewerSizes, AFollowerJoiningLeavesTheSizeAndTakesItByTyping) {
  ViewerSizes sizes;
  auto a = sizes.register_viewer("s/t", kA, false);
  EXPECT_TRUE(a.holds);
  auto b = sizes.register_viewer("s/t", kB, true);
  EXPECT_FALSE(b.holds);
  EXPECT_EQ(sizes.sizes_of("s/t")->owner, a.handle.id);

  EXPECT_EQ(sizes.claim_viewer_size(a.handle), std::nullopt);  // already the owner
  EXPECT_EQ(sizes.claim_viewer_size(b.handle), kB);
  EXPECT_EQ(sizes.claim_viewer_size(b.handle), std::nullopt);

  EXPECT_EQ(sizes.drop_viewer(b.handle), kA);  // the size goes back
  EXPECT_EQ(sizes.sizes_of("s/t")->owner, a.handle.id);
  EXPECT_EQ(sizes.drop_viewer(a.handle), std::nullopt);
  EXPECT_EQ(sizes.sizes_of("s/t"), std::nullopt);
}

TEST(ViewerSizes, TwoFollowersShareTheFirstOnesSizeUntilOneTypes) {
  ViewerSizes sizes;
  auto a = sizes.register_viewer("s/t", kA, true);
  EXPECT_TRUE(a.holds);  // alone: takes the window
  auto b = sizes.register_viewer("s/t", kB, true);
  EXPECT_FALSE(b.holds);

  // A follower's resize while another holds the size is only recorded...
  EXPECT_FALSE(sizes.set_viewer_size(b.handle, kC, false));
  // ...and becomes the window's size when the holder leaves.
  EXPECT_EQ(sizes.drop_viewer(a.handle), kC);
  EXPECT_EQ(sizes.sizes_of("s/t")->owner, b.handle.id);
}

TEST(ViewerSizes, ANonFollowerOrATakeAlwaysGetsTheWindow) {
  ViewerSizes sizes;
  auto a = sizes.register_viewer("s/t", kA, true);
  auto b = sizes.register_viewer("s/t", kB, false);
  EXPECT_TRUE(b.holds);
  EXPECT_EQ(sizes.sizes_of("s/t")->owner, b.handle.id);

  EXPECT_TRUE(sizes.set_viewer_size(a.handle, kC, true));
  EXPECT_EQ(sizes.sizes_of("s/t")->owner, a.handle.id);
  // The owner's own resizes apply, following or not.
  EXPECT_TRUE(sizes.set_viewer_size(a.handle, kA, false));
  EXPECT_TRUE(sizes.set_viewer_size(b.handle, kB, false));
}

TEST(ViewerSizes, TheLastNonFollowerTakesOverFromALeavingOwner) {
  ViewerSizes sizes;
  auto a = sizes.register_viewer("s/t", kA, false);
  auto b = sizes.register_viewer("s/t", kB, false);
  auto c = sizes.register_viewer("s/t", kC, true);
  auto d = sizes.register_viewer("s/t", TermSize{30, 10}, true);
  ASSERT_EQ(sizes.claim_viewer_size(d.handle), (TermSize{30, 10}));
  EXPECT_EQ(sizes.drop_viewer(a.handle), std::nullopt);  // not the owner
  EXPECT_EQ(sizes.drop_viewer(d.handle), kB);            // b, not the later follower c
  EXPECT_EQ(sizes.drop_viewer(b.handle), kC);            // only followers left: the last one
  EXPECT_EQ(sizes.sizes_of("s/t")->owner, c.handle.id);
}

TEST(ViewerSizes, TerminalsAreApartAndIdsAreNeverReused) {
  ViewerSizes sizes;
  auto a = sizes.register_viewer(viewer_key("corvanel", "t1"), kA, true);
  auto b = sizes.register_viewer(viewer_key("corvanel", "t2"), kB, true);
  EXPECT_EQ(a.handle.key, "corvanel/t1");
  EXPECT_TRUE(b.holds);  // another terminal's viewer does not count
  sizes.drop_viewer(a.handle);
  auto c = sizes.register_viewer(viewer_key("corvanel", "t1"), kA, true);
  EXPECT_GT(c.handle.id, b.handle.id);
  EXPECT_EQ(sizes.claim_viewer_size(ViewerHandle{"corvanel/none", 99, false}), std::nullopt);
  EXPECT_EQ(sizes.drop_viewer(ViewerHandle{"corvanel/none", 99, false}), std::nullopt);
}

}  // namespace
}  // namespace corvanel::daemon
