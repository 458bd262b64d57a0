// The held segments of the timeshift session: model, M3U8 reader and EVENT writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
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
  // Removes items from the front while the total exceeds limit, but never the
  // item at index keptFrom or any after it; returns the sum of the durations
  // removed.
  float trimToDuration(float limit,
                       std::size_t keptFrom = std::numeric_limits<std::size_t>::max());
  // Removes the oldest items beyond maxItems; returns the sum of their durations.
  float trimToCount(std::size_t maxItems);
  // The index of the item with this uri, or the number of items when none has it.
  std::size_t indexOf(const std::string& uri) const;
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

 private:
  float removeFront(std::size_t count);
};
