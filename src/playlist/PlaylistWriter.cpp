// Playlist::write: the EVENT playlist the player receives, up to a played duration.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "playlist/Playlist.h"

namespace {

using Items = std::deque<PlaylistItem>;

// The lowest version that has every tag and attribute an item uses:
// EXT-X-MAP 6, KEYFORMAT 5, EXT-X-BYTERANGE 4; plain segments 3 (decimal
// durations). seen is the key set looked at last: runs of items share one.
int versionOf(const PlaylistItem& item, const SegmentKeys*& seen) {
  if (item.map) return 6;
  int version = item.hasByteRange() ? 4 : 3;
  if (item.keys && item.keys.get() != seen) {
    seen = item.keys.get();
    for (const auto& key : *seen) {
      if (!key->keyFormat.empty() || !key->keyFormatVersions.empty()) return 5;
    }
  }
  return version;
}

// Whether map is the one previous carries (the same shared value, or an
// equal one from another window).
bool sameMap(const SegmentMap& map, const std::shared_ptr<const SegmentMap>& previous) {
  return previous && (previous.get() == &map || *previous == map);
}

// Counts the bytes a reply takes, so that its buffer is reserved once.
class SizeSink {
 public:
  SizeSink& operator<<(std::string_view text) {
    size += text.size();
    return *this;
  }
  SizeSink& operator<<(char) {
    ++size;
    return *this;
  }

  std::size_t size = 0;
};

// Appends to a string through a small buffer of its own: a reply is hundreds
// of thousands of short pieces, and a string's append per piece costs more
// than the copy.
class StringSink {
 public:
  explicit StringSink(std::string& output) : output(output) {}
  StringSink(const StringSink&) = delete;
  StringSink& operator=(const StringSink&) = delete;

  StringSink& operator<<(std::string_view text) {
    if (text.size() > sizeof buffer - used) {
      flush();
      if (text.size() > sizeof buffer) {
        output.append(text);
        return *this;
      }
    }
    std::memcpy(buffer + used, text.data(), text.size());
    used += text.size();
    return *this;
  }
  StringSink& operator<<(char character) {
    if (used == sizeof buffer) flush();
    buffer[used++] = character;
    return *this;
  }

  // Appends what the buffer holds; the writer calls it once at the end.
  void flush() {
    output.append(buffer, used);
    used = 0;
  }

 private:
  std::string& output;
  char buffer[16 * 1024];
  std::size_t used = 0;
};

// Decimal numbers, as a stream writes them.
class Number {
 public:
  template <typename Integer>
  explicit Number(Integer value) {
    length = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                      digits);
  }
  operator std::string_view() const { return std::string_view(digits, length); }

 private:
  char digits[24];
  std::size_t length = 0;
};

// A duration as a stream writes a double by default (printf's "%g"). Runs
// of equal durations are formatted once.
class DurationText {
 public:
  std::string_view of(float duration) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &duration, sizeof bits);  // -0 is written apart from 0
    if (length == 0 || bits != last) {
      last = bits;
      length = static_cast<std::size_t>(
          std::to_chars(text, text + sizeof text, static_cast<double>(duration),
                        std::chars_format::general, 6)
              .ptr -
          text);
    }
    return std::string_view(text, length);
  }

 private:
  std::uint32_t last = 0;
  char text[32];
  std::size_t length = 0;
};

// Whether a key format of before has no key in after.
bool formatLeft(const std::shared_ptr<const SegmentKeys>& before,
                const std::shared_ptr<const SegmentKeys>& after) {
  if (!before) return false;
  for (const auto& old : *before) {
    const auto kept = [&old](const std::shared_ptr<const SegmentKey>& key) {
      return sameKeyFormat(key->keyFormat, old->keyFormat);
    };
    if (!after || std::none_of(after->begin(), after->end(), kept)) return true;
  }
  return false;
}

// The set of keys in force after those of before. A key line only replaces
// the key of its own format, so a format that leaves the set is ended with
// METHOD=NONE, the one line that ends a key (it takes no KEYFORMAT); the
// whole set is then stated again.
template <typename Sink>
void writeKeys(Sink& output, const std::shared_ptr<const SegmentKeys>& keys,
               const std::shared_ptr<const SegmentKeys>& before) {
  if (!keys || keys->empty() || formatLeft(before, keys)) {
    output << "#EXT-X-KEY:METHOD=NONE\r\n";
  }
  if (!keys) return;
  for (const auto& held : *keys) {
    const SegmentKey& key = *held;
    output << "#EXT-X-KEY:METHOD=" << key.method;
    if (!key.uri.empty()) output << ",URI=\"" << key.uri << '"';
    if (!key.iv.empty()) output << ",IV=" << key.iv;
    if (!key.keyFormat.empty()) output << ",KEYFORMAT=\"" << key.keyFormat << '"';
    if (!key.keyFormatVersions.empty()) {
      output << ",KEYFORMATVERSIONS=\"" << key.keyFormatVersions << '"';
    }
    output << "\r\n";
  }
}

// The tags that put item's state in force, where it differs from previous
// (nullptr for the first listed item). The discontinuity line before the
// first item is written in any case.
template <typename Sink>
void writeChanges(Sink& output, const PlaylistItem& item, const PlaylistItem* previous) {
  if (previous != nullptr && item.discontinuity) output << "#EXT-X-DISCONTINUITY\r\n";
  if (previous == nullptr) {
    if (item.keys && !item.keys->empty()) writeKeys(output, item.keys, nullptr);
  } else if (!sameKeys(item.keys, previous->keys)) {
    writeKeys(output, item.keys, previous->keys);
  }
  if (item.map && (previous == nullptr || !sameMap(*item.map, previous->map))) {
    output << "#EXT-X-MAP:URI=\"" << item.map->uri << '"';
    if (!item.map->byteRange.empty()) output << ",BYTERANGE=\"" << item.map->byteRange << '"';
    output << "\r\n";
  }
  const std::string_view date = item.programDateTime();
  if (!date.empty()) output << "#EXT-X-PROGRAM-DATE-TIME:" << date << "\r\n";
}

template <typename Sink>
void writeItem(Sink& output, const PlaylistItem& item, DurationText& duration) {
  if (item.byteSize != 0) {
    output << "#EXT-X-BYTE-SIZE:" << Number(static_cast<std::uint32_t>(item.byteSize))
           << "\r\n";
  }
  output << "#EXTINF:" << duration.of(item.duration) << ",\r\n";
  if (const std::optional<ByteRange> range = item.byteRange()) {
    output << "#EXT-X-BYTERANGE:" << Number(range->length);
    if (range->offset) output << '@' << Number(*range->offset);
    output << "\r\n";
  }
  output << item.uriPrefix() << item.uriTail() << "\r\n";
}

template <typename Sink>
void writeHead(Sink& output, const Playlist& playlist, int version) {
  output << "#EXTM3U\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n";
  // The version is the one the listed tags need, whatever upstream declared.
  output << "#EXT-X-TARGETDURATION:" << Number(playlist.replyTargetDuration())
         << "\r\n#EXT-X-VERSION:"
         << Number(version) << "\r\n";
  output << "#EXT-X-MEDIA-SEQUENCE:" << Number(playlist.mediaSequence) << "\r\n";
  if (const std::uint32_t sequence = playlist.discontinuitySequence()) {
    output << "#EXT-X-DISCONTINUITY-SEQUENCE:" << Number(sequence) << "\r\n";
  }
  // The line stands before the first listed segment in every reply, not only
  // after a trim: a segment's discontinuity number (the lines before it) must
  // not change when the front is cut, or players such as hls.js stop for good.
  if (playlist.mediaSequence != 0 || !playlist.items.empty()) {
    output << "#EXT-X-DISCONTINUITY\r\n";
  }
}

// Writes one listed item after previous (nullptr for the first).
template <typename Sink>
void writeListed(Sink& output, const PlaylistItem& item, const PlaylistItem* previous,
                 DurationText& duration) {
  writeChanges(output, item, previous);
  writeItem(output, item, duration);
}

}  // namespace

// One walk over the items finds how many are listed (up to and including the
// one that crosses limit, so the first always), the version they need and
// the text's size: a day of segments is megabytes of items, and each walk
// over them costs its reads from memory.
Playlist::Listing Playlist::listing(float limit) const {
  Listing listing;
  SizeSink size;
  DurationText duration;
  const SegmentKeys* seen = nullptr;
  const PlaylistItem* previous = nullptr;
  float sum = 0.0f;
  for (const PlaylistItem& item : items) {
    writeListed(size, item, previous, duration);
    listing.version = std::max(listing.version, versionOf(item, seen));
    previous = &item;
    ++listing.items;
    sum += item.duration;
    if (sum > limit) break;
  }
  writeHead(size, *this, listing.version);
  listing.size = size.size;
  return listing;
}

std::uint32_t Playlist::write(std::string& output, const Listing& listing) const {
  output.reserve(output.size() + listing.size);
  StringSink sink(output);
  writeHead(sink, *this, listing.version);
  DurationText duration;
  const PlaylistItem* previous = nullptr;
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(listing.items);
  for (auto item = items.begin(); item != last; ++item) {
    writeListed(sink, *item, previous, duration);
    previous = &*item;
  }
  sink.flush();
  return static_cast<std::uint32_t>(listing.items);
}

std::uint32_t Playlist::write(std::string& output, float limit) const {
  return write(output, listing(limit));
}

std::uint32_t Playlist::write(std::ostream& output, float limit) const {
  std::string text;
  const std::uint32_t count = write(text, limit);
  output << text;
  return count;
}
