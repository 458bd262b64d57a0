// Fuzz entry for Playlist::read: any bytes as an upstream playlist, then the
// model's invariants, the writer and trimming on whatever was read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "playlist/Playlist.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "playlist invariant broken: %s\n", what);
    std::abort();
  }
}

void checkModel(const Playlist& playlist) {
  for (const PlaylistItem& item : playlist.items) {
    require(playlist.holds(item), "every item is found by the duplicate check");
    require(std::isfinite(item.duration) && static_cast<double>(item.duration) >= 0.01,
            "held durations are finite and at least 0.01");
  }
  require(!std::isnan(playlist.totalDuration), "totalDuration is a number");
}

// Reads text into playlist; returns the segment count, or the error message.
std::string readOutcome(Playlist& playlist, const std::string& text) {
  std::istringstream input(text);
  try {
    return "count " + std::to_string(playlist.read(input));
  } catch (const Exception& error) {
    return "error " + error.message;
  }
}

void checkWriter(const Playlist& playlist) {
  const std::size_t held = playlist.items.size();
  std::ostringstream all;
  require(playlist.write(all, std::numeric_limits<float>::infinity()) == held,
          "an infinite limit writes every item");
  require(all.str().rfind("#EXTM3U\r\n", 0) == 0, "output starts with the header");
  std::ostringstream first;
  require(playlist.write(first, 0.0f) == (held == 0 ? 0u : 1u), "limit 0 writes one item");
}

// Each written segment's discontinuity number: the sequence plus the
// discontinuity lines up to it. Lines end in CR LF; no written line holds LF.
std::vector<std::uint64_t> discontinuityNumbers(const Playlist& playlist) {
  std::ostringstream output;
  playlist.write(output, std::numeric_limits<float>::infinity());
  const std::string text = output.str();
  const std::string sequenceTag = "#EXT-X-DISCONTINUITY-SEQUENCE:";
  std::vector<std::uint64_t> numbers;
  std::uint64_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    require(end != std::string::npos, "every line ends in CR LF");
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    require(!line.empty(), "no empty line");
    if (line.compare(0, sequenceTag.size(), sequenceTag) == 0) {
      number = std::stoull(line.substr(sequenceTag.size()));
    } else if (line == "#EXT-X-DISCONTINUITY") {
      ++number;
    } else if (line[0] != '#') {
      numbers.push_back(number);
    }
  }
  require(numbers.size() == playlist.items.size(), "one uri line per item");
  return numbers;
}

// Trimming stops once the kept total is within the limit. The total is kept
// incrementally in single precision, so after huge durations it can drift from
// the items' sum (even below 0) and items may stay under a negative limit.
void checkTrimTo(Playlist& playlist, float limit) {
  const std::size_t held = playlist.items.size();
  const std::uint32_t sequence = playlist.mediaSequence;
  const std::vector<std::uint64_t> numbers = discontinuityNumbers(playlist);
  const Playlist before = playlist;
  playlist.trimToDuration(limit);
  checkModel(playlist);
  for (std::size_t i = 0; i < held - playlist.items.size(); ++i) {
    require(!playlist.holds(before.items[i]), "a trimmed item is no longer held");
  }
  require(discontinuityNumbers(playlist) ==
              std::vector<std::uint64_t>(numbers.end() - static_cast<std::ptrdiff_t>(
                                                             playlist.items.size()),
                                         numbers.end()),
          "kept segments keep their discontinuity numbers");
  require(playlist.items.empty() || playlist.totalDuration <= limit, "trimmed to the limit");
  require(playlist.mediaSequence - sequence == held - playlist.items.size(),
          "media sequence counts removals");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Playlist playlist;
  const std::string outcome = readOutcome(playlist, text);
  checkModel(playlist);
  // Reading the same text again adds nothing and ends the same way.
  const std::size_t held = playlist.items.size();
  require(readOutcome(playlist, text) == outcome, "a second read ends the same way");
  require(playlist.items.size() == held, "a second read adds nothing");
  checkWriter(playlist);
  checkTrimTo(playlist, playlist.totalDuration / 2);
  checkTrimTo(playlist, -1.0f);
  return 0;
}
