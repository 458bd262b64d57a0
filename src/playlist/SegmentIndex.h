// The duplicate check of the held segments: a hash table of their numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class PlaylistItem;

// Finds a held item by its uri and byte range without a second copy of
// either: each slot holds an item's number (items[i] is number first + i)
// and bits of its hash, and a match is confirmed against the item itself.
// Open addressing with linear probing; removal shifts the probe chain back,
// so no tombstones pile up as the front is trimmed.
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
  };

  static std::uint32_t tagOf(std::uint64_t hash);
  std::size_t home(std::uint32_t tag) const { return tag & (slots.size() - 1); }
  void resize(std::size_t capacity);
  void place(Slot slot);

  std::vector<Slot> slots;  // a power of two in size, or empty
  std::size_t count = 0;
  std::uint64_t seed;
};
