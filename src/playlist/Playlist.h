// The held segments of the timeshift session: model, M3U8 reader and EVENT writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/SegmentIndex.h"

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
// Whether two KEYFORMAT values name the same format; none given is "identity".
bool sameKeyFormat(std::string_view left, std::string_view right);
// The format a KEYFORMAT value names.
std::string_view keyFormatName(std::string_view keyFormat);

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
inline bool operator==(const ByteRange& left, const ByteRange& right) {
  return left.length == right.length && left.offset == right.offset;
}

// The text of a run of segments read from one window: the URI prefix they
// share (up to the last "/" of the path) and, one after the other, each
// segment's URI tail, program date-time and byte range (as raw numbers, only
// for a segment that has one). Segments hold offsets into it, so a held
// segment costs its own characters only.
struct SegmentText {
  std::string prefix;
  std::string text;
};

// The key set and the map in force are shared, immutable values: the
// segments they apply to point at one copy, so a segment's size does not
// grow with the key and map lines before it.
class PlaylistItem {
 public:
  std::int32_t byteSize = 0;  // from the byte-size tag; 0 means none
  float duration = 0.0f;      // seconds
  std::shared_ptr<const SegmentKeys> keys;  // in force; null or empty: not encrypted
  std::shared_ptr<const SegmentMap> map;    // in force; null: no map
  bool discontinuity = false;  // upstream marked a discontinuity right before it

  // The uri as written out, whole or in its two parts.
  std::string uri() const;
  std::string_view uriPrefix() const { return text ? std::string_view(text->prefix) : ""; }
  std::string_view uriTail() const { return textAt(0, tailLength); }
  bool uriIs(std::string_view uri) const;
  // As given right before it; empty: none.
  std::string_view programDateTime() const { return textAt(tailLength, dateLength); }
  std::optional<ByteRange> byteRange() const;
  bool hasByteRange() const { return ranged; }

  // Give the item text of its own; the reader shares one text per run.
  void setUri(std::string_view uri);
  void setProgramDateTime(std::string_view date);
  void setByteRange(const std::optional<ByteRange>& range);
  // What an item keeps of its own, appended to a run's text.
  static void appendText(std::string& text, std::string_view tail, std::string_view date,
                         const std::optional<ByteRange>& range);
  // Points the item at what appendText put at offset in text.
  void setText(std::shared_ptr<const SegmentText> text, std::size_t offset,
               std::size_t tailLength, std::size_t dateLength,
               const std::optional<ByteRange>& range);

 private:
  std::string_view textAt(std::size_t from, std::size_t length) const {
    return text ? std::string_view(text->text).substr(offset + from, length) : "";
  }
  void ownText(std::string_view prefix, std::string_view tail, std::string_view date,
               const std::optional<ByteRange>& range);

  // In this order the item packs into 72 bytes on 64-bit targets.
  bool ranged = false;
  bool rangeOffsetKnown = false;
  std::uint32_t offset = 0;
  std::uint32_t tailLength = 0;
  std::uint32_t dateLength = 0;
  std::shared_ptr<const SegmentText> text;
};

// Where a URI's shared prefix ends: after the last "/" of its path, so that
// a query or fragment never splits it.
std::size_t uriPrefixLength(std::string_view uri);

// What the reads of one window have taken from it (merged, or held
// already): the segment lines up to the last one taken. Read again, a
// growing window lists them again; those trimmed since must not come back.
struct WindowTaken {
  bool any = false;     // a line was taken
  std::string lastUri;  // the last one, as written out
  std::optional<ByteRange> lastRange;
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
  // Appends the item unless one with the same uri and byte range is held;
  // returns whether it did. Beyond maxItems the oldest item goes (see takeCapTrim).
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
  // Whether an item with the uri and byte range of item is held.
  bool holds(const PlaylistItem& item) const;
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
  // read, with what it found in the window. With taken, the lines up to the
  // one the window's earlier reads took last are passed over, held or not,
  // and taken moves on to what this read takes; a window that no longer
  // lists that line is read as a new one.
  ReadSummary readSummary(std::string_view text, const UriRewrite& rewrite = UriRewrite(),
                          WindowTaken* taken = nullptr);
  // What a reply up to a played duration lists, found once for its size and
  // its text.
  struct Listing {
    std::size_t items = 0;  // from the front
    int version = 3;        // the lowest that has every tag the items use
    std::size_t size = 0;   // the bytes write gives
  };
  Listing listing(float limit) const;
  // Writes the EVENT playlist up to limit seconds; returns the items written.
  // The string forms append to output, reserving what the text takes.
  std::uint32_t write(std::ostream& output, float limit) const;
  std::uint32_t write(std::string& output, float limit) const;
  std::uint32_t write(std::string& output, const Listing& listing) const;
  // items[i] is numbered firstNumber() + i, modulo 2^32: an item keeps its
  // number as the front is trimmed, and no number comes back, clear or not,
  // before 2^32 items.
  std::uint32_t firstNumber() const { return frontNumber; }
  // The discontinuity number of the front item less one, as written in
  // EXT-X-DISCONTINUITY-SEQUENCE.
  std::uint32_t discontinuitySequence() const;
  // The target duration replies state: at least targetDuration, every
  // target duration a read declared and every duration added, rounded to the
  // nearest second. It never goes down until clear: players time their
  // reloads by it, and no listed segment may be longer.
  std::int32_t replyTargetDuration() const { return std::max(targetDuration, longestTarget); }
  // Raises the reply's target duration to at least seconds.
  void declareTargetDuration(std::int32_t seconds) {
    longestTarget = std::max(longestTarget, seconds);
  }

  std::uint32_t mediaSequence = 0;
  std::int32_t targetDuration = 0;
  std::int32_t version = 0;
  std::deque<PlaylistItem> items;
  float totalDuration = 0.0f;
  // Upstream discontinuities that went with trimmed items since the last clear.
  std::uint32_t trimmedDiscontinuities = 0;
  // The most items held; kept across clear.
  std::size_t maxItems = std::numeric_limits<std::size_t>::max();

 private:
  float removeFront(std::size_t count);

  CapTrim capTrim;
  std::int32_t longestTarget = 0;
  SegmentIndex index;  // the held items by uri and byte range
  std::uint32_t frontNumber = 0;  // the index's number of the front item
};
