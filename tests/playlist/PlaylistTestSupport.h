// Small builders shared by the playlist tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "playlist/Playlist.h"

inline PlaylistItem makeItem(const std::string& uri, float duration, std::int32_t byteSize = 0) {
  PlaylistItem item;
  item.byteSize = byteSize;
  item.duration = duration;
  item.setUri(uri);
  return item;
}

// A playlist holding seg-0.ts, seg-1.ts, ... with the given durations.
inline Playlist playlistOf(const std::vector<float>& durations) {
  Playlist playlist;
  int index = 0;
  for (float duration : durations) {
    // The running index keeps the URIs distinct even when durations repeat; addItem would refuse a
    // URI already held.
    playlist.addItem(makeItem("seg-" + std::to_string(index++) + ".ts", duration));
  }
  return playlist;
}

inline std::vector<std::string> urisOf(const Playlist& playlist) {
  std::vector<std::string> uris;
  for (const PlaylistItem& item : playlist.items) {
    uris.push_back(item.uri());
  }
  return uris;
}

// Those of candidates that the playlist's duplicate check finds held.
inline std::vector<std::string> heldOf(const Playlist& playlist,
                                       const std::vector<std::string>& candidates) {
  std::vector<std::string> held;
  for (const std::string& uri : candidates) {
    if (playlist.holds(makeItem(uri, 1.0f))) held.push_back(uri);
  }
  return held;
}

// Returns read's count of segment lines, repeats included. The text is merged into playlist, not
// put in place of it.
inline std::uint32_t readText(Playlist& playlist, const std::string& text) {
  std::istringstream input(text);
  return playlist.read(input);
}
