#include "playlist/Playlist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

namespace {

auto fields(const SegmentKey& key) {
  return std::tie(key.method, key.uri, key.iv, key.keyFormat, key.keyFormatVersions);
}

}  // namespace

bool operator==(const SegmentKey& left, const SegmentKey& right) {
  return fields(left) == fields(right);
}

bool operator!=(const SegmentKey& left, const SegmentKey& right) { return !(left == right); }

std::string_view keyFormatName(std::string_view keyFormat) {
  return keyFormat.empty() ? std::string_view("identity") : keyFormat;
}

bool sameKeyFormat(std::string_view left, std::string_view right) {
  return keyFormatName(left) == keyFormatName(right);
}

// Segments read from one window share their set, so the deep comparison is
// only made where two windows meet.
bool sameKeys(const std::shared_ptr<const SegmentKeys>& left,
              const std::shared_ptr<const SegmentKeys>& right) {
  if (left == right) return true;
  const std::size_t size = left ? left->size() : 0;
  if (size != (right ? right->size() : 0)) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const auto& a = (*left)[i];
    const auto& b = (*right)[i];
    if (a != b && *a != *b) return false;
  }
  return true;
}

bool operator==(const SegmentMap& left, const SegmentMap& right) {
  return left.uri == right.uri && left.byteRange == right.byteRange;
}

bool operator!=(const SegmentMap& left, const SegmentMap& right) { return !(left == right); }

std::size_t uriPrefixLength(std::string_view uri) {
  const std::size_t slash = uri.substr(0, uri.find_first_of("?#")).rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string PlaylistItem::uri() const {
  std::string whole;
  whole.reserve(uriPrefix().size() + uriTail().size());
  return whole.append(uriPrefix()).append(uriTail());
}

bool PlaylistItem::uriIs(std::string_view uri) const {
  const std::string_view prefix = uriPrefix();
  return uri.size() == prefix.size() + tailLength && uri.substr(0, prefix.size()) == prefix &&
         uri.substr(prefix.size()) == uriTail();
}

namespace {

// To the nearest second, halves up, held within the 32-bit range.
std::int32_t roundedSeconds(float duration) {
  const double rounded = std::floor(static_cast<double>(duration) + 0.5);
  if (!(rounded > std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (rounded >= std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(rounded);
}

constexpr std::size_t kNumberBytes = sizeof(std::uint64_t);

}  // namespace

// The range's length, then its offset when known, each as raw bytes.
std::optional<ByteRange> PlaylistItem::byteRange() const {
  if (!ranged) return std::nullopt;
  const char* numbers = text->text.data() + offset + tailLength + dateLength;
  ByteRange range;
  std::memcpy(&range.length, numbers, kNumberBytes);
  if (rangeOffsetKnown) {
    std::uint64_t start = 0;
    std::memcpy(&start, numbers + kNumberBytes, kNumberBytes);
    range.offset = start;
  }
  return range;
}

void PlaylistItem::appendText(std::string& text, std::string_view tail, std::string_view date,
                              const std::optional<ByteRange>& range) {
  text.append(tail).append(date);
  if (!range) return;
  text.append(reinterpret_cast<const char*>(&range->length), kNumberBytes);
  if (range->offset) text.append(reinterpret_cast<const char*>(&*range->offset), kNumberBytes);
}

void PlaylistItem::setText(std::shared_ptr<const SegmentText> shared, std::size_t at,
                           std::size_t tail, std::size_t date,
                           const std::optional<ByteRange>& range) {
  text = std::move(shared);
  offset = static_cast<std::uint32_t>(at);
  tailLength = static_cast<std::uint32_t>(tail);
  dateLength = static_cast<std::uint32_t>(date);
  ranged = range.has_value();
  rangeOffsetKnown = ranged && range->offset.has_value();
}

void PlaylistItem::ownText(std::string_view prefix, std::string_view tail,
                           std::string_view date, const std::optional<ByteRange>& range) {
  auto own = std::make_shared<SegmentText>();
  own->prefix = prefix;
  appendText(own->text, tail, date, range);
  own->text.shrink_to_fit();
  setText(std::move(own), 0, tail.size(), date.size(), range);
}

// Each setter copies what stays before the old text goes.
void PlaylistItem::setUri(std::string_view uri) {
  const std::size_t split = uriPrefixLength(uri);
  ownText(uri.substr(0, split), uri.substr(split), std::string(programDateTime()), byteRange());
}

void PlaylistItem::setProgramDateTime(std::string_view date) {
  ownText(std::string(uriPrefix()), std::string(uriTail()), date, byteRange());
}

void PlaylistItem::setByteRange(const std::optional<ByteRange>& range) {
  ownText(std::string(uriPrefix()), std::string(uriTail()), std::string(programDateTime()), range);
}

void Playlist::clear() {
  mediaSequence = 0;
  targetDuration = 0;
  version = 0;
  // Numbers go on, so that what follows the items by number sees them go.
  frontNumber += static_cast<std::uint32_t>(items.size());
  items.clear();
  index.clear();
  totalDuration = 0.0f;
  trimmedDiscontinuities = 0;
  capTrim = CapTrim();
  longestTarget = 0;
}

bool Playlist::holds(const PlaylistItem& item) const {
  return index.contains(item, index.hashOf(item), items, frontNumber);
}

bool Playlist::addItem(PlaylistItem item) {
  const std::uint64_t hash = index.hashOf(item);
  if (index.contains(item, hash, items, frontNumber)) {
    return false;
  }
  index.insert(hash, frontNumber + static_cast<std::uint32_t>(items.size()));
  totalDuration += item.duration;
  declareTargetDuration(roundedSeconds(item.duration));
  items.push_back(std::move(item));
  // One at a time, as items arrive: a long window never holds more than the
  // cap, whatever the session held before it.
  if (items.size() > maxItems) {
    const std::size_t surplus = items.size() - maxItems;
    capTrim.count += surplus;
    capTrim.duration += removeFront(surplus);
  }
  return true;
}

Playlist::CapTrim Playlist::takeCapTrim() { return std::exchange(capTrim, CapTrim()); }

// The totals are updated item by item, exactly as single removals would, and
// the removed items leave the front in one erase.
float Playlist::removeFront(std::size_t count) {
  const auto end = items.begin() + static_cast<std::ptrdiff_t>(count);
  float removed = 0.0f;
  for (auto item = items.begin(); item != end; ++item) {
    index.erase(index.hashOf(*item), frontNumber++);
    totalDuration -= item->duration;
    removed += item->duration;
    // Later segments keep their discontinuity numbers.
    if (item->discontinuity) ++trimmedDiscontinuities;
  }
  mediaSequence += static_cast<std::uint32_t>(count);
  items.erase(items.begin(), end);
  return removed;
}

float Playlist::trimToDuration(float limit, std::size_t keptFrom) {
  // The same subtractions, in the same order, as removeFront makes.
  float total = totalDuration;
  std::size_t count = 0;
  while (count < items.size() && count < keptFrom && total > limit) {
    total -= items[count].duration;
    ++count;
  }
  return removeFront(count);
}

float Playlist::trimToCount(std::size_t maxItems) {
  return removeFront(items.size() > maxItems ? items.size() - maxItems : 0);
}

bool Playlist::holdsUri(const std::string& uri) const { return indexOf(uri) != items.size(); }

std::size_t Playlist::indexOf(const std::string& uri) const {
  return static_cast<std::size_t>(
      std::find_if(items.begin(), items.end(),
                   [&uri](const PlaylistItem& item) { return item.uriIs(uri); }) -
      items.begin());
}

// Every reply has one discontinuity line before its first item (the writer
// says why), which stands for that item's own upstream discontinuity too, so
// the front item's number is the sequence plus one.
std::uint32_t Playlist::discontinuitySequence() const {
  const bool frontMarked = !items.empty() && items.front().discontinuity;
  return trimmedDiscontinuities + (frontMarked ? 1u : 0u);
}
