/*
 * Drives the in-memory playlist directly, without playlist text: items enter through addItem,
 * leave from the front through trimToDuration, trimToCount or the maxItems cap, and go together in
 * clear. After a change the tests compare the views that have to agree: the uris held, the
 * duplicate check, the running total of durations, and mediaSequence, which counts what left the
 * front. Each row of a case table gets a fresh playlist, so no row depends on another.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <limits>

#include "PlaylistTestSupport.h"

namespace {

using Uris = std::vector<std::string>;

TEST(PlaylistModel, AddItemRefusesAHeldUriWhateverElseDiffers) {
  const PlaylistItem variants[] = {
      makeItem("a.ts", 4.0f),         // exact repeat
      makeItem("a.ts", 9.0f),         // other duration
      makeItem("a.ts", 4.0f, 1000),   // other byte size
  };
  for (const PlaylistItem& variant : variants) {
    Playlist playlist;
    ASSERT_TRUE(playlist.addItem(makeItem("a.ts", 4.0f)));
    // A refused item must not overwrite anything of the held one: the variant of 9 seconds leaves
    // duration and total at 4, not at 9 or 13.
    EXPECT_FALSE(playlist.addItem(variant));
    ASSERT_EQ(playlist.items.size(), 1u);
    EXPECT_EQ(playlist.items[0].duration, 4.0f);
    EXPECT_EQ(playlist.items[0].byteSize, 0);
    EXPECT_TRUE(playlist.holds(makeItem("a.ts", 1.0f)));
    EXPECT_EQ(playlist.totalDuration, 4.0f);
  }
}

TEST(PlaylistModel, UrisCompareByteForByte) {
  Playlist playlist;
  EXPECT_TRUE(playlist.addItem(makeItem("a.ts", 1.0f)));
  EXPECT_TRUE(playlist.addItem(makeItem("A.ts", 2.0f)));
  // The trailing blank belongs to the uri here, since makeItem hands it to setUri as it is, so
  // this is a third item and the total is 1 + 2 + 3 = 6.
  EXPECT_TRUE(playlist.addItem(makeItem("a.ts ", 3.0f)));
  EXPECT_EQ(urisOf(playlist), (Uris{"a.ts", "A.ts", "a.ts "}));
  EXPECT_EQ(playlist.totalDuration, 6.0f);
}

struct TrimCase {
  std::vector<float> durations;
  float limit;
  // The seconds removed, as trimToDuration returns them, not a number of items.
  float removed;
  Uris kept;
  // Never removed, nor any item after it.
  std::size_t keptFrom = std::numeric_limits<std::size_t>::max();
};

TEST(PlaylistModel, TrimToDurationRemovesFromTheFrontWhileTheTotalExceedsTheLimit) {
  const TrimCase cases[] = {
      {{}, 5.0f, 0.0f, {}},
      {{10, 10, 10}, 30.0f, 0.0f, {"seg-0.ts", "seg-1.ts", "seg-2.ts"}},  // equal is kept
      {{10, 10, 10}, 29.9f, 10.0f, {"seg-1.ts", "seg-2.ts"}},
      {{10, 10, 10}, 20.0f, 10.0f, {"seg-1.ts", "seg-2.ts"}},             // stops at equal
      {{10, 10, 10}, 15.0f, 20.0f, {"seg-2.ts"}},
      {{10, 10, 10}, 0.0f, 30.0f, {}},
      {{10, 10, 10}, -1.0f, 30.0f, {}},
      {{2, 30, 2}, 31.0f, 32.0f, {"seg-2.ts"}},
      {{10, 10, 10}, 0.0f, 10.0f, {"seg-1.ts", "seg-2.ts"}, 1},
      {{10, 10, 10}, -1.0f, 0.0f, {"seg-0.ts", "seg-1.ts", "seg-2.ts"}, 0},
      {{10, 10, 10}, 15.0f, 20.0f, {"seg-2.ts"}, 2},  // the limit stops first
      {{10, 10, 10}, 15.0f, 20.0f, {"seg-2.ts"}, 3},  // past the end: no item kept
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", items " +
                 std::to_string(c.durations.size()) + ", kept from " + std::to_string(c.keptFrom));
    Playlist playlist = playlistOf(c.durations);
    const float total = playlist.totalDuration;
    // Whole items go, so a trim can end far below its limit: {2, 30, 2} with limit 31 has totals
    // of 34, 32 and then 2, and 32 seconds are removed.
    EXPECT_EQ(playlist.trimToDuration(c.limit, c.keptFrom), c.removed);
    EXPECT_EQ(urisOf(playlist), c.kept);
    // All the original uris are offered again, so this fails both when a kept one is no longer
    // found and when a removed one still is.
    EXPECT_EQ(heldOf(playlist, urisOf(playlistOf(c.durations))), c.kept);
    EXPECT_EQ(playlist.totalDuration, total - c.removed);
    // A new playlist starts at 0 and each removal adds one, so the items that stay keep their
    // sequence numbers, which is what HLS players go by.
    EXPECT_EQ(playlist.mediaSequence, c.durations.size() - c.kept.size());
  }
}

struct CountCase {
  std::size_t maxItems;
  float removed;
  Uris kept;
};

TEST(PlaylistModel, TrimToCountRemovesTheOldestBeyondTheCount) {
  const CountCase cases[] = {
      {4, 0.0f, {"seg-0.ts", "seg-1.ts", "seg-2.ts"}},
      {3, 0.0f, {"seg-0.ts", "seg-1.ts", "seg-2.ts"}},
      {1, 3.0f, {"seg-2.ts"}},
      {0, 7.0f, {}},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.maxItems);
    // With 1, 2 and 4 seconds each set of removed items has its own sum, so a result of 3 can only
    // mean that the first two went.
    Playlist playlist = playlistOf({1, 2, 4});
    EXPECT_EQ(playlist.trimToCount(c.maxItems), c.removed);
    EXPECT_EQ(playlist.totalDuration, 7.0f - c.removed);
    EXPECT_EQ(urisOf(playlist), c.kept);
    EXPECT_EQ(heldOf(playlist, {"seg-0.ts", "seg-1.ts", "seg-2.ts"}), c.kept);
    EXPECT_EQ(playlist.mediaSequence, 3 - c.kept.size());
  }
}

// The cap holds while items arrive: the playlist never holds more, and what
// it dropped is reported once.
TEST(PlaylistModel, AddingBeyondTheCapDropsTheOldestAsItGoes) {
  Playlist playlist = playlistOf({1, 2});
  // Two items are already in, so the cap first takes effect on the fourth, seg-3.ts, which pushes
  // out seg-0.ts.
  playlist.maxItems = 3;
  std::size_t mostHeld = 0;
  for (int i = 2; i < 10; ++i) {
    playlist.addItem(makeItem("seg-" + std::to_string(i) + ".ts", 4.0f));
    mostHeld = std::max(mostHeld, playlist.items.size());
  }
  EXPECT_EQ(mostHeld, 3u);
  EXPECT_EQ(urisOf(playlist), (Uris{"seg-7.ts", "seg-8.ts", "seg-9.ts"}));
  EXPECT_EQ(heldOf(playlist, {"seg-0.ts", "seg-6.ts", "seg-7.ts", "seg-9.ts"}),
            (Uris{"seg-7.ts", "seg-9.ts"}));
  EXPECT_EQ(playlist.totalDuration, 12.0f);
  EXPECT_EQ(playlist.mediaSequence, 7u);
  const Playlist::CapTrim trimmed = playlist.takeCapTrim();
  // Ten items went in and three are left, so seven were dropped: those of 1 and 2 seconds and five
  // of 4, which makes 23 seconds.
  EXPECT_EQ(trimmed.count, 7u);
  EXPECT_EQ(trimmed.duration, 1.0f + 2.0f + 5 * 4.0f);
  EXPECT_EQ(playlist.takeCapTrim().count, 0u);
  EXPECT_TRUE(playlist.addItem(makeItem("seg-0.ts", 4.0f)));  // dropped, so new again
}

// The duplicate check keeps no copy of the uris: it must follow the items
// through its growth, the removals from the front and its shrinking.
TEST(PlaylistModel, TheDuplicateCheckFollowsTheHeldItemsThroughGrowthAndTrims) {
  Playlist playlist;
  Uris all;
  for (int i = 0; i < 3000; ++i) {
    all.push_back("seg-" + std::to_string(i) + ".ts");
    ASSERT_TRUE(playlist.addItem(makeItem(all.back(), 1.0f)));
  }
  for (const float limit : {2000.0f, 1999.0f, 100.0f, 3.0f}) {
    SCOPED_TRACE(limit);
    playlist.trimToDuration(limit);
    // The held items must be the newest ones, so the expected list is the tail of all, as long as
    // the playlist is now.
    const Uris kept(all.end() - static_cast<std::ptrdiff_t>(playlist.items.size()), all.end());
    EXPECT_EQ(heldOf(playlist, all), kept);
    for (const std::string& uri : kept) EXPECT_FALSE(playlist.addItem(makeItem(uri, 1.0f)));
  }
  // What was trimmed is new again, and is then held like the rest.
  for (int i = 0; i < 3000; i += 7) EXPECT_TRUE(playlist.addItem(makeItem(all[i], 1.0f)));
  EXPECT_FALSE(playlist.addItem(makeItem("seg-7.ts", 1.0f)));
  // Multiples of 7 from 0 to 2996 make 429 uris. The three still held, seg-2997.ts to seg-2999.ts,
  // are not among them, so none was refused in the loop.
  EXPECT_EQ(playlist.items.size(), 3u + 429u);
}

TEST(PlaylistModel, TotalDurationIsKeptIncrementallyInSinglePrecision) {
  // 2^24 + 1 rounds back to 2^24 in single precision, so the total stays at
  // 2^24 although the items sum to 2^24 + 2.
  Playlist playlist = playlistOf({16777216.0f, 1.0f, 1.0f});
  EXPECT_EQ(playlist.totalDuration, 16777216.0f);
  EXPECT_EQ(playlist.trimToDuration(16777216.0f), 0.0f);
  // Removing the first item leaves a total of 0, not 2: trimming stops there.
  EXPECT_EQ(playlist.trimToDuration(1.5f), 16777216.0f);
  // Two items of 1 second remain under a total of 0, because a removal subtracts from the total
  // and does not sum the items again.
  EXPECT_EQ(playlist.items.size(), 2u);
  EXPECT_EQ(playlist.totalDuration, 0.0f);
  EXPECT_EQ(playlist.mediaSequence, 1u);
}

TEST(PlaylistModel, ATrimmedUriIsAcceptedAgainAtTheEnd) {
  Playlist playlist = playlistOf({10, 10, 10});
  playlist.trimToDuration(20.0f);
  // The trimmed uri comes back as a new item with its new duration, so the total is 20 + 4 = 24,
  // while seg-1.ts, still held, is refused.
  EXPECT_TRUE(playlist.addItem(makeItem("seg-0.ts", 4.0f)));
  EXPECT_FALSE(playlist.addItem(makeItem("seg-1.ts", 4.0f)));
  EXPECT_EQ(urisOf(playlist), (Uris{"seg-1.ts", "seg-2.ts", "seg-0.ts"}));
  EXPECT_EQ(playlist.totalDuration, 24.0f);
}

TEST(PlaylistModel, MediaSequenceGrowsAcrossTrimsUntilClear) {
  Playlist playlist = playlistOf({10, 10, 10, 10});
  playlist.targetDuration = 10;
  playlist.version = 3;
  playlist.trimToDuration(30.0f);
  // The first trim took one item (40 to 30 seconds), this one takes two (30 to 20 to 10), and
  // mediaSequence adds them up to 3.
  playlist.trimToDuration(15.0f);
  EXPECT_EQ(playlist.mediaSequence, 3u);

  // Unlike a trim, clear starts over: the sequence returns to 0, the header values are forgotten
  // and the uris held until now are accepted again.
  playlist.clear();
  EXPECT_EQ(playlist.mediaSequence, 0u);
  EXPECT_EQ(playlist.targetDuration, 0);
  EXPECT_EQ(playlist.version, 0);
  EXPECT_TRUE(playlist.items.empty());
  EXPECT_TRUE(heldOf(playlist, {"seg-0.ts", "seg-3.ts"}).empty());
  EXPECT_EQ(playlist.totalDuration, 0.0f);
  EXPECT_TRUE(playlist.addItem(makeItem("seg-3.ts", 10.0f)));
}

}  // namespace
