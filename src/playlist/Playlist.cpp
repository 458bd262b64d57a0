#include "playlist/Playlist.h"

#include <algorithm>
#include <tuple>

namespace {

auto fields(const SegmentKey& key) {
  return std::tie(key.method, key.uri, key.iv, key.keyFormat, key.keyFormatVersions);
}

}  // namespace

bool operator==(const SegmentKey& left, const SegmentKey& right) {
  return fields(left) == fields(right);
}

bool operator!=(const SegmentKey& left, const SegmentKey& right) { return !(left == right); }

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

std::vector<std::string*> PlaylistItem::allUris() {
  std::vector<std::string*> found{&uri};
  for (SegmentKey& key : keys) {
    if (!key.uri.empty()) found.push_back(&key.uri);
  }
  if (!map.uri.empty()) found.push_back(&map.uri);
  return found;
}

void Playlist::clear() {
  mediaSequence = 0;
  targetDuration = 0;
  version = 0;
  items.clear();
  uris.clear();
  totalDuration = 0.0f;
  trimmedDiscontinuities = 0;
}

bool Playlist::addItem(const PlaylistItem& item) {
  if (!uris.insert(item.identity()).second) {
    return false;
  }
  items.push_back(item);
  totalDuration += item.duration;
  return true;
}

// The totals are updated item by item, exactly as single removals would, but
// the removed items leave the vector in one erase: removing them one at a time
// from the front moved every later item once per removal.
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
