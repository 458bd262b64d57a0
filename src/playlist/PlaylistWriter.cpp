// Playlist::write: the EVENT playlist the player receives, up to a played duration.
#include <algorithm>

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
    if (item->byteRange) version = std::max(version, 4);
  }
  return version;
}

// Whether map is the one previous carries (the same shared value, or an
// equal one from another window).
bool sameMap(const SegmentMap& map, const std::shared_ptr<const SegmentMap>& previous) {
  return previous && (previous.get() == &map || *previous == map);
}

void writeKeys(std::ostream& output, const std::shared_ptr<const SegmentKeys>& keys) {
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
void writeChanges(std::ostream& output, const PlaylistItem& item, const PlaylistItem* previous) {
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
  if (!item.programDateTime.empty()) {
    output << "#EXT-X-PROGRAM-DATE-TIME:" << item.programDateTime << "\r\n";
  }
}

void writeItem(std::ostream& output, const PlaylistItem& item) {
  if (item.byteSize != 0) {
    output << "#EXT-X-BYTE-SIZE:" << static_cast<std::uint32_t>(item.byteSize) << "\r\n";
  }
  output << "#EXTINF:" << static_cast<double>(item.duration) << ",\r\n";
  if (item.byteRange) {
    output << "#EXT-X-BYTERANGE:" << item.byteRange->length;
    if (item.byteRange->offset) output << '@' << *item.byteRange->offset;
    output << "\r\n";
  }
  output << item.uri << "\r\n";
}

}  // namespace

std::uint32_t Playlist::write(std::ostream& output, float limit) const {
  const auto last = items.begin() + static_cast<std::ptrdiff_t>(countWithin(items, limit));
  output << "#EXTM3U\r\n#EXT-X-ALLOW-CACHE:YES\r\n#EXT-X-PLAYLIST-TYPE:EVENT\r\n";
  // The version is the one the listed tags need, whatever upstream declared.
  output << "#EXT-X-TARGETDURATION:" << targetDuration << "\r\n#EXT-X-VERSION:"
         << versionFor(items.begin(), last) << "\r\n";
  output << "#EXT-X-MEDIA-SEQUENCE:" << mediaSequence << "\r\n";
  if (const std::uint32_t sequence = discontinuitySequence()) {
    output << "#EXT-X-DISCONTINUITY-SEQUENCE:" << sequence << "\r\n";
  }
  // The line stands before the first listed segment in every reply, not only
  // after a trim: a segment's discontinuity number (the lines before it) must
  // not change when the front is cut, or players such as hls.js stop for good.
  if (mediaSequence != 0 || !items.empty()) {
    output << "#EXT-X-DISCONTINUITY\r\n";
  }
  const PlaylistItem* previous = nullptr;
  for (auto item = items.begin(); item != last; ++item) {
    writeChanges(output, *item, previous);
    writeItem(output, *item);
    previous = &*item;
  }
  return static_cast<std::uint32_t>(last - items.begin());
}
