// Playlist::write: the EVENT playlist the player receives, up to a played duration.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "playlist/Playlist.h"

namespace {

using Items = std::deque<PlaylistItem>;

// How many items from the front a reply lists: up to and including the item
// that crosses limit, so the first always.
std::size_t countWithin(const Items& items, float limit) {
  float sum = 0.0f;
  std::size_t count = 0;
  for (const PlaylistItem& item : items) {
    sum += item.duration;
    ++count;
    if (sum > limit) break;
  }
  return count;
}

// The lowest version that has every tag and attribute the listed items use:
// EXT-X-MAP 6, KEYFORMAT 5, EXT-X-BYTERANGE 4; plain segments 3 (decimal
// durations).
int versionFor(Items::const_iterator first, Items::const_iterator last) {
  int version = 3;
  const SegmentKeys* seen = nullptr;  // shared by runs of items: looked at once
  for (auto item = first; item != last; ++item) {
    if (item->map) return 6;
    if (item->keys && item->keys.get() != seen) {
      seen = item->keys.get();
      for (const auto& key : *seen) {
        if (!key->keyFormat.empty() || !key->keyFormatVersions.empty()) version = 5;
      }
    }
    if (item->hasByteRange()) version = std::max(version, 4);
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

class StringSink {
 public:
  explicit StringSink(std::string& output) : output(output) {}
  StringSink& operator<<(std::string_view text) {
    output.append(text);
    return *this;
  }
  StringSink& operator<<(char character) {
    output.push_back(character);
    return *this;
  }

 private:
  std::string& output;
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

template <typename Sink>
void writeKeys(Sink& output, const std::shared_ptr<const SegmentKeys>& keys) {
  if (!keys || keys->empty()) {
    output << "#EXT-X-KEY:METHOD=NONE\r\n";
    return;
  }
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
  if (previous != nullptr ? !sameKeys(item.keys, previous->keys)
                          : item.keys && !item.keys->empty()) {
    writeKeys(output, item.keys);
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
std::uint32_t writeTo(Sink& output, const Playlist& playlist, float limit) {
  const Items& items = playlist.items;
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(countWithin(items, limit));
  output << "#EXTM3U\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n";
  // The version is the one the listed tags need, whatever upstream declared.
  output << "#EXT-X-TARGETDURATION:" << Number(playlist.targetDuration) << "\r\n#EXT-X-VERSION:"
         << Number(versionFor(items.begin(), last)) << "\r\n";
  output << "#EXT-X-MEDIA-SEQUENCE:" << Number(playlist.mediaSequence) << "\r\n";
  if (const std::uint32_t sequence = playlist.discontinuitySequence()) {
    output << "#EXT-X-DISCONTINUITY-SEQUENCE:" << Number(sequence) << "\r\n";
  }
  // The line stands before the first listed segment in every reply, not only
  // after a trim: a segment's discontinuity number (the lines before it) must
  // not change when the front is cut, or players such as hls.js stop for good.
  if (playlist.mediaSequence != 0 || !items.empty()) {
    output << "#EXT-X-DISCONTINUITY\r\n";
  }
  DurationText duration;
  const PlaylistItem* previous = nullptr;
  for (auto item = items.begin(); item != last; ++item) {
    writeChanges(output, *item, previous);
    writeItem(output, *item, duration);
    previous = &*item;
  }
  return static_cast<std::uint32_t>(last - items.begin());
}

}  // namespace

std::size_t Playlist::writtenSize(float limit) const {
  SizeSink size;
  writeTo(size, *this, limit);
  return size.size;
}

std::uint32_t Playlist::write(std::string& output, float limit) const {
  StringSink sink(output);
  return writeTo(sink, *this, limit);
}

std::uint32_t Playlist::write(std::ostream& output, float limit) const {
  std::string text;
  text.reserve(writtenSize(limit));
  const std::uint32_t count = write(text, limit);
  output << text;
  return count;
}
