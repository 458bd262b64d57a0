// The held segments by the request with which a player fetches each through
// the pass-through mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/ProbedSlots.h"
#include "playlist/Playlist.h"

// A request finds its segment at a cost that does not grow with the held
// segments, however many share its file name or path: each segment is known
// by its URI as the player resolves it (path, query) and the offset of its
// byte range, and each key leads to a chain of the segments that have it,
// oldest first. The index follows the playlist by the items' numbers: before
// each look it takes in the items added since the last one and drops the
// trimmed ones, so each item is resolved once.
class FetchIndex {
 public:
  FetchIndex();

  void clear();
  // The index in playlist.items of the first held segment that a request
  // for path with query fetches from rangeStart (none: from the start of
  // the file), with the URIs resolved as a player that asked for its
  // playlist at playlistPath resolves them: the first with that query, else
  // the first with that path. A segment without a byte range (or with an
  // unknown offset) is fetched from any start.
  std::optional<std::size_t> find(const Playlist& playlist, std::string_view playlistPath,
                                  std::string_view path, std::string_view query,
                                  std::optional<std::uint64_t> rangeStart);

 private:
  // What a key is made of; the kind keeps the three sets of keys apart.
  enum class Kind : std::uint8_t { plainPath = 1, withQuery, queryPath };
  struct Key {
    Kind kind;
    std::string_view path;
    std::string_view query;
    std::uint64_t offset;  // 0: any start; else the range's offset + 1
  };
  // One item under one key; members are numbered in the order they came.
  struct Member {
    std::uint32_t number;  // the item's
    std::uint32_t home;    // the key's hash, low bits
    std::uint32_t toNext;  // members on to the next of the key; 0: none
  };
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty; hashes are odd
    std::uint32_t head = 0;  // the oldest member with the key
    std::uint32_t tail = 0;  // the newest

    bool empty() const { return hash == 0; }
    std::uint64_t bits() const { return hash; }
  };

  void follow(const Playlist& playlist, std::string_view playlistPath);
  void add(const PlaylistItem& item, std::uint32_t number);
  void addMember(const Key& key, std::uint32_t number);
  void dropFront();
  // The number of the oldest item with key, if any.
  std::optional<std::uint32_t> oldest(const Key& key, const Playlist& playlist) const;
  // The oldest of the items with any of the keys.
  std::optional<std::uint32_t> oldestOf(std::initializer_list<Key> keys,
                                        const Playlist& playlist) const;
  bool holdsKey(const PlaylistItem& item, const Key& key) const;

  std::uint64_t hashOf(const Key& key) const;
  std::size_t slotOf(std::uint64_t hash) const;  // slots.end() when absent
  Member& member(std::uint32_t sequence) { return members[sequence - firstMember]; }

  std::string base;       // the playlist path the keys were resolved against
  bool following = false;  // the items from the playlist's front to indexedEnd are in
  std::uint32_t indexedEnd = 0;
  std::deque<Member> members;
  std::uint32_t firstMember = 0;
  ProbedSlots<Slot> slots;
  std::uint64_t seed;
};
