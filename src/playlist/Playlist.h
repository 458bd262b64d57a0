// The held segments of the timeshift session: model, M3U8 reader and EVENT writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// One EXT-X-KEY in force: how the segments are encrypted and where the key is.
struct SegmentKey {
  std::string method;             // "AES-128", "SAMPLE-AES", ...; never "NONE"
  std::string uri;                // as written out; empty: none given
  std::string iv;                 // "0x..." as given; empty: none
  std::string keyFormat;          // empty: none given (the identity format)
  std::string keyFormatVersions;  // empty: none given
};
bool operator==(const SegmentKey& left, const SegmentKey& right);
bool operator!=(const SegmentKey& left, const SegmentKey& right);

// The EXT-X-MAP in force: where the segments' initialisation section is.
struct SegmentMap {
  std::string uri;        // as written out; empty: no map
  std::string byteRange;  // "<length>[@<offset>]" as given; empty: the whole resource
};
bool operator==(const SegmentMap& left, const SegmentMap& right);
bool operator!=(const SegmentMap& left, const SegmentMap& right);

// EXT-X-BYTERANGE: the segment is this part of the resource at its uri.
struct ByteRange {
  std::uint64_t length = 0;
  std::optional<std::uint64_t> offset;  // only unknown when upstream left it unknowable
};

struct PlaylistItem {
  std::int32_t byteSize = 0;  // from the byte-size tag; 0 means none
  float duration = 0.0f;      // seconds
  std::string uri;            // as written out
  std::vector<SegmentKey> keys;  // in force, one per key format; empty: not encrypted
  SegmentMap map;                // in force
  std::optional<ByteRange> byteRange;
  bool discontinuity = false;   // upstream marked a discontinuity right before it
  std::string programDateTime;  // as given right before it; empty: none

  // What tells two held segments apart: the uri, and the byte range if any.
  std::string identity() const;
  // The uri and the key and map URIs, the ones that are not empty.
  std::vector<std::string*> allUris();
};

class Playlist {
 public:
  void clear();
  // Appends a copy unless its identity is already held; returns whether it did.
  bool addItem(const PlaylistItem& item);
  // Removes items from the front while the total exceeds limit, but never the
  // item at index keptFrom or any after it; returns the sum of the durations
  // removed.
  float trimToDuration(float limit,
                       std::size_t keptFrom = std::numeric_limits<std::size_t>::max());
  // Removes the oldest items beyond maxItems; returns the sum of their durations.
  float trimToCount(std::size_t maxItems);
  // Whether an item with this uri is held, whatever its byte range.
  bool holdsUri(const std::string& uri) const;
  // The index of the first item with this uri, or the number of items when
  // none has it.
  std::size_t indexOf(const std::string& uri) const;
  // Merges an upstream media playlist; returns the number of segment lines
  // read. Throws Exception on a format error.
  std::uint32_t read(std::istream& input);
  // Writes the EVENT playlist up to limit seconds; returns the items written.
  std::uint32_t write(std::ostream& output, float limit) const;
  // The discontinuity number of the front item less one, as written in
  // EXT-X-DISCONTINUITY-SEQUENCE.
  std::uint32_t discontinuitySequence() const;

  std::uint32_t mediaSequence = 0;
  std::int32_t targetDuration = 0;
  std::int32_t version = 0;
  std::vector<PlaylistItem> items;
  std::set<std::string> uris;  // the identity of every item
  float totalDuration = 0.0f;
  // Upstream discontinuities that went with trimmed items since the last clear.
  std::uint32_t trimmedDiscontinuities = 0;

 private:
  float removeFront(std::size_t count);
};
