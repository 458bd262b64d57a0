// The duplicate check of the held segments: a hash table of their numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/ProbedSlots.h"

class PlaylistItem;

// Finds a held item by its uri and byte range without a second copy of
// either: each slot holds an item's number (items[i] is number first + i)
// and bits of its hash, and a match is confirmed against the item itself.
class SegmentIndex {
 public:
  using Items = std::deque<PlaylistItem>;

  SegmentIndex();

  void clear();
  // The hash that contains, insert and erase take for item.
  std::uint64_t hashOf(const PlaylistItem& item) const;
  bool contains(const PlaylistItem& item, std::uint64_t hash, const Items& items,
                std::uint32_t first) const;
  // Adds number, which must not be held yet.
  void insert(std::uint64_t hash, std::uint32_t number);
  // Removes number, held under hash.
  void erase(std::uint64_t hash, std::uint32_t number);

 private:
  struct Slot {
    std::uint32_t tag = 0;  // 0: empty; else the hash's low bits with the top bit set
    std::uint32_t number = 0;

    bool empty() const { return tag == 0; }
    std::uint64_t bits() const { return tag; }
  };

  static std::uint32_t tagOf(std::uint64_t hash);

  ProbedSlots<Slot> slots;
  std::uint64_t seed;
};
