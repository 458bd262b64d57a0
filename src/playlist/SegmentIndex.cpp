#include "playlist/SegmentIndex.h"

#include <optional>
#include <string_view>

#include "base/SeededHash.h"
#include "playlist/Playlist.h"

namespace {

bool sameIdentity(const PlaylistItem& left, const PlaylistItem& right) {
  // Both uris are split by uriPrefixLength, so equal uris have equal parts.
  return left.uriTail() == right.uriTail() && left.uriPrefix() == right.uriPrefix() &&
         left.byteRange() == right.byteRange();
}

}  // namespace

// A seed per table, so that a window cannot be made to collide by design.
SegmentIndex::SegmentIndex() : seed(SeededHash::newSeed(this)) {}

void SegmentIndex::clear() { slots.clear(); }

// A uri hashes the same whatever its split into prefix and tail.
std::uint64_t SegmentIndex::hashOf(const PlaylistItem& item) const {
  SeededHash hash(seed);
  hash.add(item.uriPrefix()).add(item.uriTail());
  if (const std::optional<ByteRange> range = item.byteRange()) {
    hash.add(range->length).add(range->offset ? *range->offset + 1 : 0);
  }
  return hash.value();
}

std::uint32_t SegmentIndex::tagOf(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash) | 0x80000000u;
}

bool SegmentIndex::contains(const PlaylistItem& item, std::uint64_t hash, const Items& items,
                            std::uint32_t first) const {
  const std::uint32_t tag = tagOf(hash);
  return slots.find(tag, [&](const Slot& slot) {
           return slot.tag == tag && sameIdentity(items[slot.number - first], item);
         }) != slots.end();
}

void SegmentIndex::insert(std::uint64_t hash, std::uint32_t number) {
  slots.insert(Slot{tagOf(hash), number});
}

void SegmentIndex::erase(std::uint64_t hash, std::uint32_t number) {
  const std::uint32_t tag = tagOf(hash);
  const std::size_t at = slots.find(
      tag, [&](const Slot& slot) { return slot.tag == tag && slot.number == number; });
  if (at != slots.end()) slots.erase(at);
}
