// Playlist::read: merges an upstream M3U8 media playlist into the held segments.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "base/Exceptions.h"
#include "base/LogText.h"
#include "base/ProxyForm.h"
#include "base/Text.h"
#include "playlist/AttributeList.h"
#include "playlist/Playlist.h"

namespace {

enum class Tag {
  version,
  byteSize,
  targetDuration,
  duration,
  key,
  map,
  byteRange,
  programDateTime,
  discontinuity,
  endList
};

struct TagPrefix {
  const char* prefix;
  Tag tag;
};

// Tested in this order; the first matching prefix wins.
const TagPrefix tagPrefixes[] = {
    {"#EXT-X-VERSION:", Tag::version},
    {"#EXT-X-BYTE-SIZE:", Tag::byteSize},
    {"#EXT-X-TARGETDURATION:", Tag::targetDuration},
    {"#EXTINF:", Tag::duration},
    {"#EXT-X-KEY:", Tag::key},
    {"#EXT-X-MAP:", Tag::map},
    {"#EXT-X-BYTERANGE:", Tag::byteRange},
    {"#EXT-X-PROGRAM-DATE-TIME:", Tag::programDateTime},
    {"#EXT-X-DISCONTINUITY", Tag::discontinuity},  // the whole line, see findTag
    {"#EXT-X-ENDLIST", Tag::endList},              // the whole line
};

// The keys in force. A key line changes the set in place; the segments get
// a shared, immutable copy, made once per change, of at most kMaxKeyFormats
// pointers.
class KeysInForce {
 public:
  void clear() {
    keys.clear();
    positions.clear();
    shared.reset();
  }

  // A key replaces the key of its format, found through a hash index.
  void set(SegmentKey key) {
    const auto [position, added] =
        positions.emplace(std::string(keyFormatName(key.keyFormat)), keys.size());
    if (!added && *keys[position->second] == key) return;  // a repeated line
    auto held = std::make_shared<const SegmentKey>(std::move(key));
    if (!added) {
      keys[position->second] = std::move(held);
    } else if (keys.size() < Playlist::kMaxKeyFormats) {
      keys.push_back(std::move(held));
    } else {
      throw Exception("Too many key formats: more than " +
                      std::to_string(Playlist::kMaxKeyFormats) + " in force");
    }
    shared.reset();
  }

  const std::shared_ptr<const SegmentKeys>& forSegment() {
    if (!shared && !keys.empty()) shared = std::make_shared<const SegmentKeys>(keys);
    return shared;
  }

 private:
  SegmentKeys keys;
  std::unordered_map<std::string, std::size_t> positions;  // by key format
  std::shared_ptr<const SegmentKeys> shared;               // null after a change
};

// A run's text grows to about this size before the next segment starts a
// new one, so that trimming the front frees memory in pieces of this size.
constexpr std::size_t kRunText = 64 * 1024;

// What the tags read so far put in force for the next segment line.
struct ReadState {
  ReadState(const UriRewrite& rewrite, WindowTaken* taken)
      : rewrite(rewrite), taken(taken), passing(taken && taken->any) {}
  // The line taken last is kept, also when a format error ends the read.
  ~ReadState() {
    closeRun();
    if (taken && tookLine) {
      taken->any = true;
      taken->lastUri = std::move(lastUri);
      taken->lastRange = lastRange;
    }
  }

  // The run's text gets the next segment's tail, in a new run when the
  // prefix differs or the text is full.
  SegmentText& textFor(std::string_view prefix) {
    if (!run || run->prefix != prefix || run->text.size() >= kRunText) {
      closeRun();
      run = std::make_shared<SegmentText>();
      run->prefix = prefix;
    }
    return *run;
  }

  // A closed run's text keeps no spare capacity.
  void closeRun() {
    if (run) run->text.shrink_to_fit();
  }

  const UriRewrite& rewrite;
  PlaylistItem pending;
  std::string date;  // the pending item's program date-time
  std::shared_ptr<SegmentText> run;
  KeysInForce keys;
  std::shared_ptr<const SegmentMap> map;
  std::optional<std::string> rangeText;  // of the pending item
  // Where the last byte range ended, for a range that gives no offset.
  std::string rangeUri;
  std::optional<std::uint64_t> rangeEnd;
  Playlist::ReadSummary summary;
  WindowTaken* taken;
  // The lines up to the one the window's earlier reads took last are passed
  // over.
  bool passing;
  // The last segment line taken, as written out.
  bool tookLine = false;
  std::string lastUri;
  std::optional<ByteRange> lastRange;
};

const TagPrefix* findTag(const std::string& line) {
  for (const TagPrefix& entry : tagPrefixes) {
    // "#EXT-X-DISCONTINUITY-SEQUENCE:" is not a discontinuity.
    const bool wholeLine = entry.tag == Tag::discontinuity || entry.tag == Tag::endList;
    if (startsWithIgnoringCase(line, entry.prefix) &&
        (!wholeLine || line.size() == std::strlen(entry.prefix))) {
      return &entry;
    }
  }
  return nullptr;
}

// Absolute URIs are rewritten into the proxy's request form, so the player
// fetches those segments, keys and maps through this server.
std::string segmentUri(std::string_view uri, const ReadState& state) {
  if (state.rewrite) return state.rewrite(uri);
  return isUpstreamUrl(uri) ? toProxyForm(uri) : std::string(uri);
}

// strtoull of the digits at text; ends points past them. Ranges are unsigned
// 64-bit: "-1" would read as a huge number, so a sign reads as nothing.
std::uint64_t readCount(const char* text, const char** end) {
  *end = text;
  if (*text < '0' || *text > '9') return 0;
  char* stop = nullptr;
  const std::uint64_t value = std::strtoull(text, &stop, 10);
  *end = stop;
  return value;
}

// "<length>[@<offset>]"; a missing offset continues the previous range of
// the same resource, as the tag defines, so the item written alone still
// names its bytes.
ByteRange readByteRange(const char* text, const std::string& uri, const ReadState& state) {
  ByteRange range;
  const char* end = text;
  range.length = readCount(text, &end);
  if (*end == '@') {
    range.offset = readCount(end + 1, &end);
  } else if (state.rangeUri == uri) {
    range.offset = state.rangeEnd;
  }
  return range;
}

// A key tag replaces the key of its format; METHOD=NONE ends encryption.
void applyKey(const std::string& list, ReadState& state) {
  const std::vector<Attribute> attributes = parseAttributeList(list);
  SegmentKey key{attributeValue(attributes, "METHOD"), attributeValue(attributes, "URI"),
                 attributeValue(attributes, "IV"), attributeValue(attributes, "KEYFORMAT"),
                 attributeValue(attributes, "KEYFORMATVERSIONS")};
  if (key.method.empty()) return;  // not a key line
  if (equalsIgnoringCase(key.method, "NONE")) {
    state.keys.clear();
    return;
  }
  if (!key.uri.empty()) key.uri = segmentUri(key.uri, state);
  state.keys.set(std::move(key));
}

void applyMap(const std::string& list, ReadState& state) {
  const std::vector<Attribute> attributes = parseAttributeList(list);
  const std::string uri = attributeValue(attributes, "URI");
  if (uri.empty()) return;  // names no section
  SegmentMap map{segmentUri(uri, state), attributeValue(attributes, "BYTERANGE")};
  if (state.map && *state.map == map) return;  // a repeated line
  state.map = std::make_shared<const SegmentMap>(std::move(map));
}

void applyTag(const TagPrefix& entry, const std::string& line, Playlist& playlist,
              ReadState& state) {
  const char* number = line.c_str() + std::strlen(entry.prefix);
  PlaylistItem& pending = state.pending;
  switch (entry.tag) {
    case Tag::version: {
      const std::int32_t version = readClampedInt32(number);
      if (version <= 0) {
        throw Exception("Bad version line: " + forLog(line));
      }
      playlist.version = version;
      break;
    }
    case Tag::byteSize:
      pending.byteSize = readClampedInt32(number);
      break;
    case Tag::targetDuration:
      playlist.targetDuration = readClampedInt32(number);
      playlist.declareTargetDuration(playlist.targetDuration);
      break;
    case Tag::duration:
      pending.duration = static_cast<float>(std::strtod(number, nullptr));
      break;
    case Tag::key:
      applyKey(number, state);
      break;
    case Tag::map:
      applyMap(number, state);
      break;
    case Tag::byteRange:
      state.rangeText = number;  // read once the segment line names the resource
      break;
    case Tag::programDateTime:
      state.date = number;
      break;
    case Tag::discontinuity:
      pending.discontinuity = true;
      break;
    case Tag::endList:
      state.summary.endList = true;
      break;
  }
}

// A NaN or infinite duration ("nan", "inf", "1e39") would poison
// totalDuration for good and stop all later trimming, so it is refused too.
bool acceptableDuration(float duration) {
  return std::isfinite(duration) && static_cast<double>(duration) >= 0.01;
}

// The pending segment line is done with.
void endSegment(ReadState& state) {
  state.summary.listedDuration += static_cast<double>(state.pending.duration);
  ++state.summary.segmentLines;
  state.pending = PlaylistItem();
  state.date.clear();
  state.rangeText.reset();
}

// A line an earlier read of the window took is passed over, held or
// trimmed since, up to the one it took last.
void passTakenSegment(const std::string& line, const std::optional<ByteRange>& range,
                      ReadState& state) {
  if (segmentUri(line, state) == state.taken->lastUri && range == state.taken->lastRange) {
    state.passing = false;
  }
  endSegment(state);
}

// The segment line: the pending item with the key and map in force is merged.
void addSegment(const std::string& line, Playlist& playlist, ReadState& state) {
  PlaylistItem& pending = state.pending;
  if (!acceptableDuration(pending.duration)) {
    throw Exception("Bad segment duration");
  }
  std::optional<ByteRange> range;
  if (state.rangeText) {
    range = readByteRange(state.rangeText->c_str(), line, state);
    state.rangeUri = line;
    state.rangeEnd.reset();
    if (range->offset) state.rangeEnd = *range->offset + range->length;
  }
  if (state.passing) {
    passTakenSegment(line, range, state);
    return;
  }
  std::string uri = segmentUri(line, state);
  const std::string_view whole(uri);
  const std::size_t split = uriPrefixLength(whole);
  SegmentText& text = state.textFor(whole.substr(0, split));
  const std::size_t at = text.text.size();
  PlaylistItem::appendText(text.text, whole.substr(split), state.date, range);
  pending.setText(state.run, at, uri.size() - split, state.date.size(), range);
  pending.keys = state.keys.forSegment();
  pending.map = state.map;
  const float duration = pending.duration;
  // A held segment's text is taken back at once.
  if (playlist.addItem(std::move(pending))) {
    ++state.summary.added;
  } else {
    text.text.resize(at);
  }
  pending.duration = duration;  // for endSegment
  if (state.taken) {
    state.tookLine = true;
    state.lastUri = std::move(uri);
    state.lastRange = range;
  }
  endSegment(state);
}

// The next line of text (up to an LF, which is consumed), and the rest.
std::string_view takeLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Blanks and tabs off the start; blanks, tabs, CR and LF off the end.
std::string_view trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  const std::size_t last = line.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return std::string_view();
  }
  return line.substr(first, last - first + 1);
}

void readEachLine(std::string_view text, std::string& line, Playlist& playlist,
                  ReadState& state) {
  while (!text.empty()) {
    const std::string_view view = trimmed(takeLine(text));
    // Blank lines are ignored, as anywhere in a playlist, and so are
    // comments: every tag read starts with "#EXT".
    if (view.empty() || (view[0] == '#' && !startsWithIgnoringCase(view, "#EXT"))) continue;
    // One buffer for every line, so reading costs no allocation per line.
    line.assign(view);
    if (const TagPrefix* entry = findTag(line)) {
      applyTag(*entry, line, playlist, state);
    } else if (line[0] != '#') {
      addSegment(line, playlist, state);
    }
  }
}

// The lines of text after its first, merged into playlist; nothing when
// the window no longer lists the line its earlier reads took last, also
// when an error comes before it.
std::optional<Playlist::ReadSummary> readLines(std::string_view text, std::string& line,
                                               Playlist& playlist, const UriRewrite& rewrite,
                                               WindowTaken* taken) {
  ReadState state(rewrite, taken);
  try {
    readEachLine(text, line, playlist, state);
  } catch (...) {
    if (state.passing) return std::nullopt;
    throw;
  }
  if (state.passing) return std::nullopt;
  return state.summary;
}

}  // namespace

std::uint32_t Playlist::read(std::string_view text, const UriRewrite& rewrite) {
  return readSummary(text, rewrite).segmentLines;
}

// A window that no longer lists the line taken last is read again as a new
// one: the first read took nothing, passing over every line.
Playlist::ReadSummary Playlist::readSummary(std::string_view text, const UriRewrite& rewrite,
                                            WindowTaken* taken) {
  std::string line(takeLine(text));
  if (!startsWithIgnoringCase(line, "#EXTM3U")) {
    throw Exception("Unsupported playlist format: first line is " + forLog(trim(line)) +
                    " (#EXTM3U is missing)");
  }
  if (std::optional<ReadSummary> read = readLines(text, line, *this, rewrite, taken)) {
    return *read;
  }
  *taken = WindowTaken();
  return *readLines(text, line, *this, rewrite, taken);
}

std::uint32_t Playlist::read(std::istream& input, const UriRewrite& rewrite) {
  std::ostringstream text;
  text << input.rdbuf();
  return read(text.str(), rewrite);
}
