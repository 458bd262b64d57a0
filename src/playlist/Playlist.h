// The held segments of the timeshift session: model, M3U8 reader and EVENT writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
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

// The keys in force, one per key format, in the order their formats first
// appeared. Each key is held once, however many segments and key sets name
// it.
using SegmentKeys = std::vector<std::shared_ptr<const SegmentKey>>;
// Whether the two sets hold equal keys in the same order; null is empty.
bool sameKeys(const std::shared_ptr<const SegmentKeys>& left,
              const std::shared_ptr<const SegmentKeys>& right);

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

// The key set and the map in force are shared, immutable values: the
// segments they apply to point at one copy, so a segment's size does not
// grow with the key and map lines before it.
struct PlaylistItem {
  std::int32_t byteSize = 0;  // from the byte-size tag; 0 means none
  float duration = 0.0f;      // seconds
  std::string uri;            // as written out
  std::shared_ptr<const SegmentKeys> keys;  // in force; null or empty: not encrypted
  std::shared_ptr<const SegmentMap> map;    // in force; null: no map
  std::optional<ByteRange> byteRange;
  bool discontinuity = false;   // upstream marked a discontinuity right before it
  std::string programDateTime;  // as given right before it; empty: none

  // What tells two held segments apart: the uri, and the byte range if any.
  std::string identity() const;
};

// Turns a URI as a window gives it (segment line, key or map URI) into the
// form written out.
using UriRewrite = std::function<std::string(std::string_view)>;

class Playlist {
 public:
  // At most this many key formats are in force at once; a window with more
  // is refused, so that each segment's key set stays small.
  static constexpr std::size_t kMaxKeyFormats = 16;

  // What a read found in the window besides the segments it merged.
  struct ReadSummary {
    std::uint32_t segmentLines = 0;  // read, held before or not
    std::uint32_t added = 0;         // segments that were not held before
    double listedDuration = 0.0;     // the sum of the segment lines' durations
    bool endList = false;            // EXT-X-ENDLIST was read
  };

  // The front items removed by addItem to stay within maxItems.
  struct CapTrim {
    std::size_t count = 0;
    float duration = 0.0f;
  };

  void clear();
  // Appends the item unless its identity is already held; returns whether
  // it did. Beyond maxItems the oldest item goes (see takeCapTrim).
  bool addItem(PlaylistItem item);
  // What addItem removed to stay within maxItems since the last call.
  CapTrim takeCapTrim();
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
  // read. Every segment, key and map URI goes through rewrite; without one,
  // absolute http and https URIs take the proxy form. Throws Exception on a
  // format error; the segments before it stay.
  std::uint32_t read(std::string_view text, const UriRewrite& rewrite = UriRewrite());
  std::uint32_t read(std::istream& input, const UriRewrite& rewrite = UriRewrite());
  // read, with what it found in the window.
  ReadSummary readSummary(std::string_view text, const UriRewrite& rewrite = UriRewrite());
  // Writes the EVENT playlist up to limit seconds; returns the items written.
  std::uint32_t write(std::ostream& output, float limit) const;
  // The discontinuity number of the front item less one, as written in
  // EXT-X-DISCONTINUITY-SEQUENCE.
  std::uint32_t discontinuitySequence() const;

  std::uint32_t mediaSequence = 0;
  std::int32_t targetDuration = 0;
  std::int32_t version = 0;
  std::deque<PlaylistItem> items;
  std::set<std::string> uris;  // the identity of every item
  float totalDuration = 0.0f;
  // Upstream discontinuities that went with trimmed items since the last clear.
  std::uint32_t trimmedDiscontinuities = 0;
  // The most items held; kept across clear.
  std::size_t maxItems = std::numeric_limits<std::size_t>::max();

 private:
  float removeFront(std::size_t count);

  CapTrim capTrim;
};
