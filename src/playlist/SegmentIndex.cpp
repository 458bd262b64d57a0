#include "playlist/SegmentIndex.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "playlist/Playlist.h"

namespace {

constexpr std::size_t kMinSlots = 16;

// FNV-1a, continued over each part so that a uri hashes the same whatever
// its split into prefix and tail.
std::uint64_t hashBytes(std::uint64_t hash, std::string_view bytes) {
  for (const char byte : bytes) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t hashNumber(std::uint64_t hash, std::uint64_t number) {
  for (int shift = 0; shift < 64; shift += 8) {
    hash = (hash ^ ((number >> shift) & 0xff)) * 0x100000001b3ULL;
  }
  return hash;
}

// The final mix spreads the high bits into the low ones the table uses.
std::uint64_t mixed(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  return hash ^ (hash >> 33);
}

bool sameIdentity(const PlaylistItem& left, const PlaylistItem& right) {
  // Both uris are split by uriPrefixLength, so equal uris have equal parts.
  return left.uriTail() == right.uriTail() && left.uriPrefix() == right.uriPrefix() &&
         left.byteRange() == right.byteRange();
}

}  // namespace

// A seed per table, so that a window cannot be made to collide by design.
SegmentIndex::SegmentIndex()
    : seed(mixed(static_cast<std::uint64_t>(
                     std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 reinterpret_cast<std::uintptr_t>(this)) |
           1) {}

void SegmentIndex::clear() {
  std::vector<Slot>().swap(slots);
  count = 0;
}

std::uint64_t SegmentIndex::hashOf(const PlaylistItem& item) const {
  std::uint64_t hash = hashBytes(hashBytes(seed, item.uriPrefix()), item.uriTail());
  if (const std::optional<ByteRange> range = item.byteRange()) {
    hash = hashNumber(hash, range->length);
    hash = hashNumber(hash, range->offset ? *range->offset + 1 : 0);
  }
  return mixed(hash);
}

std::uint32_t SegmentIndex::tagOf(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash) | 0x80000000u;
}

bool SegmentIndex::contains(const PlaylistItem& item, std::uint64_t hash, const Items& items,
                            std::uint32_t first) const {
  if (slots.empty()) return false;
  const std::uint32_t tag = tagOf(hash);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = home(tag); slots[at].tag != 0; at = (at + 1) & mask) {
    if (slots[at].tag == tag && sameIdentity(items[slots[at].number - first], item)) {
      return true;
    }
  }
  return false;
}

void SegmentIndex::place(Slot slot) {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = home(slot.tag);
  while (slots[at].tag != 0) at = (at + 1) & mask;
  slots[at] = slot;
}

void SegmentIndex::resize(std::size_t capacity) {
  std::vector<Slot> old(capacity);
  old.swap(slots);
  for (const Slot& slot : old) {
    if (slot.tag != 0) place(slot);
  }
}

// Grown at three quarters full, shrunk below one eighth: a trim after
// growth does not make the next window grow it again.
void SegmentIndex::insert(std::uint64_t hash, std::uint32_t number) {
  if ((count + 1) * 4 > slots.size() * 3) resize(std::max(kMinSlots, slots.size() * 2));
  place(Slot{tagOf(hash), number});
  ++count;
}

void SegmentIndex::erase(std::uint64_t hash, std::uint32_t number) {
  if (slots.empty()) return;
  const std::uint32_t tag = tagOf(hash);
  const std::size_t mask = slots.size() - 1;
  std::size_t hole = home(tag);
  while (slots[hole].tag != 0 && (slots[hole].tag != tag || slots[hole].number != number)) {
    hole = (hole + 1) & mask;
  }
  if (slots[hole].tag == 0) return;
  // Later entries of the chain move back into the hole unless their home
  // lies cyclically after it, up to where they stand.
  for (std::size_t next = (hole + 1) & mask; slots[next].tag != 0; next = (next + 1) & mask) {
    const std::size_t wanted = home(slots[next].tag);
    const bool staysPut = hole <= next ? hole < wanted && wanted <= next
                                       : hole < wanted || wanted <= next;
    if (staysPut) continue;
    slots[hole] = slots[next];
    hole = next;
  }
  slots[hole] = Slot();
  --count;
  if (slots.size() > kMinSlots && count * 8 < slots.size()) resize(slots.size() / 2);
}
