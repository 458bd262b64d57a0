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

float Playlist::trimToDuration(float limit) {
  float removed = 0.0f;
  while (!items.empty() && totalDuration > limit) {
    const PlaylistItem& first = items.front();
    uris.erase(first.uri);
    totalDuration -= first.duration;
    removed += first.duration;
    items.erase(items.begin());
    ++mediaSequence;
  }
  return removed;
}
