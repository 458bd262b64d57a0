#include "playlist/Playlist.h"

#include <algorithm>

void Playlist::clear() {
  mediaSequence = 0;
  targetDuration = 0;
  version = 0;
  items.clear();
  uris.clear();
  totalDuration = 0.0f;
}

bool Playlist::addItem(const PlaylistItem& item) {
  if (!uris.insert(item.uri).second) {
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
    uris.erase(item->uri);
    totalDuration -= item->duration;
    removed += item->duration;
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

std::size_t Playlist::indexOf(const std::string& uri) const {
  if (uris.count(uri) == 0) return items.size();
  return static_cast<std::size_t>(
      std::find_if(items.begin(), items.end(),
                   [&uri](const PlaylistItem& item) { return item.uri == uri; }) -
      items.begin());
}
