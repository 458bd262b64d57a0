#include "playlist/Playlist.h"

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
float Playlist::trimToDuration(float limit) {
  float removed = 0.0f;
  auto end = items.begin();
  while (end != items.end() && totalDuration > limit) {
    uris.erase(end->uri);
    totalDuration -= end->duration;
    removed += end->duration;
    ++end;
  }
  mediaSequence += static_cast<std::uint32_t>(end - items.begin());
  items.erase(items.begin(), end);
  return removed;
}
