// Playlist::read: merges an upstream M3U8 media playlist into the held segments.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/Exceptions.h"
#include "playlist/Playlist.h"
#include "playlist/Trim.h"

namespace {

enum class Tag { version, byteSize, targetDuration, duration };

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
};

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
  const std::size_t length = std::strlen(prefix);
  if (text.size() < length) {
    return false;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (asciiLower(text[i]) != asciiLower(prefix[i])) {
      return false;
    }
  }
  return true;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// strtol in base 10, clamped into the signed 32-bit range.
std::int32_t readInteger(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

const TagPrefix* findTag(const std::string& line) {
  for (const TagPrefix& entry : tagPrefixes) {
    if (startsWithNoCase(line, entry.prefix)) {
      return &entry;
    }
  }
  return nullptr;
}

void applyTag(const TagPrefix& entry, const std::string& line, Playlist& playlist,
              PlaylistItem& pending) {
  const char* number = line.c_str() + std::strlen(entry.prefix);
  switch (entry.tag) {
    case Tag::version: {
      const std::int32_t version = readInteger(number);
      if (version <= 0) {
        throw Exception("Bad version line: " + line);
      }
      playlist.version = version;
      break;
    }
    case Tag::byteSize:
      pending.byteSize = readInteger(number);
      break;
    case Tag::targetDuration:
      playlist.targetDuration = readInteger(number);
      break;
    case Tag::duration:
      pending.duration = static_cast<float>(std::strtod(number, nullptr));
      break;
  }
}

// Absolute URIs are rewritten into the proxy's request form, so the player
// fetches those segments through this server.
std::string segmentUri(const std::string& line) {
  if (startsWith(line, "http://") || startsWith(line, "https://")) {
    return "/" + line;
  }
  return line;
}

// A NaN or infinite duration ("nan", "inf", "1e39") would poison
// totalDuration for good and stop all later trimming, so it is refused too.
bool acceptableDuration(float duration) {
  return std::isfinite(duration) && static_cast<double>(duration) >= 0.01;
}

}  // namespace

std::uint32_t Playlist::read(std::istream& input) {
  std::string line;
  std::getline(input, line);
  if (!startsWithNoCase(line, "#EXTM3U")) {
    throw Exception("Unsupported playlist format: first line is " + trim(line) +
                    " (#EXTM3U is missing)");
  }
  PlaylistItem pending;
  std::uint32_t count = 0;
  // eof is set when a read ended at the end of the input instead of at an LF.
  while (!input.eof()) {
    std::getline(input, line);
    line = trim(line);
    if (line.empty()) {
      break;  // a blank line ends the playlist
    }
    if (const TagPrefix* entry = findTag(line)) {
      applyTag(*entry, line, *this, pending);
    } else if (line[0] != '#') {
      if (!acceptableDuration(pending.duration)) {
        throw Exception("Bad segment duration");
      }
      pending.uri = segmentUri(line);
      addItem(pending);
      pending = PlaylistItem();
      ++count;
    }
  }
  return count;
}
