#include "playlist/Playlist.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

auto fields(const SegmentKey& key) {
  return std::tie(key.method, key.uri, key.iv, key.keyFormat, key.keyFormatVersions);
}

}  // namespace

bool operator==(const SegmentKey& left, const SegmentKey& right) {
  return fields(left) == fields(right);
}

bool operator!=(const SegmentKey& left, const SegmentKey& right) { return !(left == right); }

// Segments read from one window share their set, so the deep comparison is
// only made where two windows meet.
bool sameKeys(const std::shared_ptr<const SegmentKeys>& left,
              const std::shared_ptr<const SegmentKeys>& right) {
  if (left == right) return true;
  const std::size_t size = left ? left->size() : 0;
  if (size != (right ? right->size() : 0)) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const auto& a = (*left)[i];
    const auto& b = (*right)[i];
    if (a != b && *a != *b) return false;
  }
  return true;
}

bool operator==(const SegmentMap& left, const SegmentMap& right) {
  return left.uri == right.uri && left.byteRange == right.byteRange;
}

bool operator!=(const SegmentMap& left, const SegmentMap& right) { return !(left == right); }

// Parts of one file given as byte ranges share their uri and are told apart
// by the range; no line holds an LF, so the form is unique.
std::string PlaylistItem::identity() const {
  if (!byteRange) return uri;
  std::string name = uri + "\n" + std::to_string(byteRange->length);
  if (byteRange->offset) name += "@" + std::to_string(*byteRange->offset);
  return name;
}

void Playlist::clear() {
  mediaSequence = 0;
  targetDuration = 0;
  version = 0;
  items.clear();
  uris.clear();
  totalDuration = 0.0f;
  trimmedDiscontinuities = 0;
  capTrim = CapTrim();
}

bool Playlist::addItem(PlaylistItem item) {
  if (!uris.insert(item.identity()).second) {
    return false;
  }
  totalDuration += item.duration;
  items.push_back(std::move(item));
  // One at a time, as items arrive: a long window never holds more than the
  // cap, whatever the session held before it.
  if (items.size() > maxItems) {
    const std::size_t surplus = items.size() - maxItems;
    capTrim.count += surplus;
    capTrim.duration += removeFront(surplus);
  }
  return true;
}

Playlist::CapTrim Playlist::takeCapTrim() { return std::exchange(capTrim, CapTrim()); }

// The totals are updated item by item, exactly as single removals would, and
// the removed items leave the front in one erase.
float Playlist::removeFront(std::size_t count) {
  const auto end = items.begin() + static_cast<std::ptrdiff_t>(count);
  float removed = 0.0f;
  for (auto item = items.begin(); item != end; ++item) {
    uris.erase(item->identity());
    totalDuration -= item->duration;
    removed += item->duration;
    // Later segments keep their discontinuity numbers.
    if (item->discontinuity) ++trimmedDiscontinuities;
  }
  mediaSequence += static_cast<std::uint32_t>(count);
  items.erase(items.begin(), end);
  return removed;
}

float Playlist::trimToDuration(float limit, std::size_t keptFrom) {
  // The same subtractions, in the same order, as removeFront makes.
  float total = totalDuration;
  std::size_t count = 0;
  while (count < items.size() && count < keptFrom && total > limit) {
    total -= items[count].duration;
    ++count;
  }
  return removeFront(count);
}

float Playlist::trimToCount(std::size_t maxItems) {
  return removeFront(items.size() > maxItems ? items.size() - maxItems : 0);
}

bool Playlist::holdsUri(const std::string& uri) const {
  // Held as the identity itself, or as the identities "<uri>\n<range>".
  if (uris.count(uri) != 0) return true;
  const std::string rangedPrefix = uri + "\n";
  const auto ranged = uris.lower_bound(rangedPrefix);
  return ranged != uris.end() && ranged->compare(0, rangedPrefix.size(), rangedPrefix) == 0;
}

std::size_t Playlist::indexOf(const std::string& uri) const {
  if (!holdsUri(uri)) return items.size();
  return static_cast<std::size_t>(
      std::find_if(items.begin(), items.end(),
                   [&uri](const PlaylistItem& item) { return item.uri == uri; }) -
      items.begin());
}

// Every reply has one discontinuity line before its first item (the writer
// says why), which stands for that item's own upstream discontinuity too, so
// the front item's number is the sequence plus one.
std::uint32_t Playlist::discontinuitySequence() const {
  const bool frontMarked = !items.empty() && items.front().discontinuity;
  return trimmedDiscontinuities + (frontMarked ? 1u : 0u);
}
