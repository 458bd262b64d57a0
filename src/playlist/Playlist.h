// The held segments of the timeshift session: model, M3U8 reader and EVENT writer.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

struct PlaylistItem {
  std::int32_t byteSize = 0;  // from the byte-size tag; 0 means none
  float duration = 0.0f;      // seconds
  std::string uri;            // as written out
};

class Playlist {
 public:
  void clear();
  // Appends a copy unless its uri is already held; returns whether it did.
  bool addItem(const PlaylistItem& item);
  // Removes items from the front while the total exceeds limit; returns the
  // sum of the durations removed.
  float trimToDuration(float limit);
  // Merges an upstream media playlist; returns the number of segment lines
  // read. Throws Exception on a format error.
  std::uint32_t read(std::istream& input);
  // Writes the EVENT playlist up to limit seconds; returns the items written.
  std::uint32_t write(std::ostream& output, float limit) const;

  std::uint32_t mediaSequence = 0;
  std::int32_t targetDuration = 0;
  std::int32_t version = 0;
  std::vector<PlaylistItem> items;
  std::set<std::string> uris;
  float totalDuration = 0.0f;
};
