/*
 * Answers which held segment a player's request fetches, through a hash table whose slots lead to
 * chains of members. A look first catches up with the playlist, then tries exact keys before
 * looser ones and takes the oldest match. Members stand in the order of the items' numbers, so
 * trimmed items are dropped from the front, and chains are linked by sequence numbers, which such
 * a drop does not disturb.
 */
#include "timeshift/FetchIndex.h"

#include <algorithm>

#include "base/SeededHash.h"
#include "timeshift/UriReference.h"

namespace {

// Whether number comes before other (numbers wrap at 2^32).
bool before(std::uint32_t number, std::uint32_t other) {
  // The difference is read as signed, so 0xFFFFFFFF comes before 1 (it gives -2). This holds while
  // the two are less than 2^31 apart.
  return static_cast<std::int32_t>(number - other) < 0;
}

// The request target a player fetches item with, split at its query.
struct Target {
  std::string text;  // empty: fetched around the proxy
  std::string_view path;
  std::string_view query;
};

Target targetOf(std::string_view playlistPath, const PlaylistItem& item) {
  Target target;
  target.text = playerTarget(playlistPath, item.uri());
  const std::string_view whole(target.text);
  // Without a "?" the mark is the end of the text: the path is the whole and the query empty.
  // "/a.ts?" also gives an empty query, so both are filed as plain paths.
  const std::size_t mark = std::min(whole.find('?'), whole.size());
  target.path = whole.substr(0, mark);
  target.query = whole.substr(std::min(mark + 1, whole.size()));
  return target;
}

std::uint64_t offsetOf(const PlaylistItem& item) {
  const std::optional<ByteRange> range = item.byteRange();
  return range && range->offset ? *range->offset + 1 : 0;
}

}  // namespace

FetchIndex::FetchIndex() : seed(SeededHash::newSeed(this)) {}

void FetchIndex::clear() {
  base.clear();
  following = false;
  indexedEnd = 0;
  std::deque<Member>().swap(members);
  firstMember = 0;
  slots.clear();
}

std::optional<std::size_t> FetchIndex::find(const Playlist& playlist,
                                            std::string_view playlistPath, std::string_view path,
                                            std::string_view query,
                                            std::optional<std::uint64_t> rangeStart) {
  // Must come first: oldest turns member numbers into positions in playlist.items, which fits only
  // once the trimmed items are dropped.
  follow(playlist, playlistPath);
  // A request from byte 500 looks for 501, under which a range at 500 is filed, and for 0, the
  // items fetched from any start.
  const std::uint64_t start = rangeStart.value_or(0) + 1;
  std::optional<std::uint32_t> found;
  if (query.empty()) {
    found = oldestOf({{Kind::plainPath, path, "", start}, {Kind::plainPath, path, "", 0}},
                     playlist);
  } else {
    found = oldestOf({{Kind::withQuery, path, query, start}, {Kind::withQuery, path, query, 0}},
                     playlist);
  }
  // No segment has this exact query, so the path alone decides: segments with and without a query
  // compete, and the oldest wins.
  if (!found) {
    found = oldestOf({{Kind::plainPath, path, "", start},
                      {Kind::plainPath, path, "", 0},
                      {Kind::queryPath, path, "", start},
                      {Kind::queryPath, path, "", 0}},
                     playlist);
  }
  if (!found) return std::nullopt;
  return static_cast<std::size_t>(*found - playlist.firstNumber());
}

void FetchIndex::follow(const Playlist& playlist, std::string_view playlistPath) {
  const std::uint32_t front = playlist.firstNumber();
  const std::uint32_t end = front + static_cast<std::uint32_t>(playlist.items.size());
  // Items leave the front only; any other change is met by starting again.
  if (!following || base != playlistPath || before(end, indexedEnd)) {
    clear();
    base = playlistPath;
    following = true;
    indexedEnd = front;
  }
  while (!members.empty() && before(members.front().number, front)) dropFront();
  // Items may have come and gone between two looks: indexed up to 10 with the front now at 15, 10
  // to 14 are skipped, as indexedEnd - front would wrap below zero.
  if (before(indexedEnd, front)) indexedEnd = front;
  for (; indexedEnd != end; ++indexedEnd) add(playlist.items[indexedEnd - front], indexedEnd);
}

void FetchIndex::add(const PlaylistItem& item, std::uint32_t number) {
  const Target target = targetOf(base, item);
  if (target.text.empty()) return;
  const std::uint64_t offset = offsetOf(item);
  if (target.query.empty()) {
    addMember({Kind::plainPath, target.path, "", offset}, number);
    return;
  }
  // Two members, so that the item is found by its full query and, when a request's query matches
  // nothing, by its path.
  addMember({Kind::withQuery, target.path, target.query, offset}, number);
  addMember({Kind::queryPath, target.path, "", offset}, number);
}

void FetchIndex::addMember(const Key& key, std::uint32_t number) {
  const std::uint64_t hash = hashOf(key);
  const std::uint32_t sequence = firstMember + static_cast<std::uint32_t>(members.size());
  members.push_back(Member{number, static_cast<std::uint32_t>(hash), 0});
  const std::size_t at = slotOf(hash);
  if (at == slots.end()) {
    slots.insert(Slot{hash, sequence, sequence});
    return;
  }
  // Links the former newest member by distance: with tail 5 and sequence 9, member 5 gets toNext 4
  // and the tail becomes 9.
  member(slots[at].tail).toNext = sequence - slots[at].tail;
  slots[at].tail = sequence;
}

// The front member is the oldest of its key: its chain now starts at the
// next one, or ends.
void FetchIndex::dropFront() {
  const Member front = members.front();
  // A member keeps only the low half of its hash, so the slot is recognised by its head as well:
  // the front member, the oldest of all, heads its chain.
  const std::size_t at = slots.find(front.home, [this, &front](const Slot& slot) {
    return slot.head == firstMember && static_cast<std::uint32_t>(slot.hash) == front.home;
  });
  if (front.toNext != 0) {
    slots[at].head = firstMember + front.toNext;
  } else {
    // It was the last of its key; a slot left behind would point at a member that is gone.
    slots.erase(at);
  }
  members.pop_front();
  ++firstMember;
}

std::optional<std::uint32_t> FetchIndex::oldest(const Key& key, const Playlist& playlist) const {
  const std::size_t at = slotOf(hashOf(key));
  if (at == slots.end()) return std::nullopt;
  const std::uint32_t number = members[slots[at].head - firstMember].number;
  // A key's hash stands for the key: the oldest item is checked against it.
  if (!holdsKey(playlist.items[number - playlist.firstNumber()], key)) return std::nullopt;
  return number;
}

std::optional<std::uint32_t> FetchIndex::oldestOf(std::initializer_list<Key> keys,
                                                  const Playlist& playlist) const {
  std::optional<std::uint32_t> found;
  for (const Key& key : keys) {
    const std::optional<std::uint32_t> number = oldest(key, playlist);
    if (number && (!found || before(*number, *found))) found = number;
  }
  return found;
}

// Resolves the item's URI afresh, because members keep no path or query, only bits of a hash.
bool FetchIndex::holdsKey(const PlaylistItem& item, const Key& key) const {
  const Target target = targetOf(base, item);
  if (target.text.empty() || target.path != key.path || offsetOf(item) != key.offset) return false;
  switch (key.kind) {
    case Kind::plainPath:
      return target.query.empty();
    case Kind::withQuery:
      return target.query == key.query;
    case Kind::queryPath:
      return !target.query.empty();
  }
  return false;
}

// The lengths keep the parts apart: "a" + "b?" is not "a?" + "b".
std::uint64_t FetchIndex::hashOf(const Key& key) const {
  SeededHash hash(seed);
  hash.add(static_cast<std::uint64_t>(key.kind))
      .add(static_cast<std::uint64_t>(key.path.size()))
      .add(key.path)
      .add(static_cast<std::uint64_t>(key.query.size()))
      .add(key.query)
      .add(key.offset);
  // The lowest bit is set so that a hash is never 0, the mark of an empty slot.
  return hash.value() | 1;
}

std::size_t FetchIndex::slotOf(std::uint64_t hash) const {
  return slots.find(hash, [hash](const Slot& slot) { return slot.hash == hash; });
}
