/*
 * Reads playlists line by line into a flat list of segments, each with the keys then in force, and
 * holds proxy replies against the windows they came from and against earlier replies of the same
 * session. Windows are parsed with their URIs rewritten to the reply's form, replies with their
 * URIs untouched, so both sides meet under the same text. A window must be registered before a
 * reply lists its segments, or their keys and declared target go unchecked. Windows and sessions
 * share one mutex, and broken rules become non-fatal gtest failures.
 */
#include "ReplyChecker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

struct SegmentLine {
  std::string segment;  // the URI, then " @<offset>:<length>" for a byte range
  double duration = 0;
  // KeyState::text() as it stood when the URI line was read, so later key lines do not change it.
  std::string keys;
};

struct Walk {
  // Stays false unless the first line is #EXTM3U; an empty body never gets that far either.
  bool playlist = false;
  int targetDuration = 0;
  long long mediaSequence = 0;
  std::vector<SegmentLine> segments;
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// NAME=VALUE pairs split at the commas outside quotes; quotes dropped.
std::map<std::string, std::string> attributes(const std::string& list) {
  std::map<std::string, std::string> result;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t equals = list.find('=', at);
    if (equals == std::string::npos) break;
    std::string name = list.substr(at, equals - at);
    std::string value;
    std::size_t end = equals + 1;
    if (end < list.size() && list[end] == '"') {
      // Commas within quotes belong to the value: URI="a,b",IV=0x1 gives a,b and the scan goes on
      // at IV. Without a closing quote the rest of the list is the value and the loop ends.
      const std::size_t close = list.find('"', end + 1);
      value = list.substr(end + 1, close - end - 1);
      end = close == std::string::npos ? list.size() : close + 1;
    } else {
      end = std::min(list.find(',', end), list.size());
      value = list.substr(equals + 1, end - equals - 1);
    }
    result[name] = value;
    at = end + 1;  // past the comma
  }
  return result;
}

// The keys in force, one canonical line per format, in the order of the
// format names (a player does not care in which order formats are stated).
class KeyState {
 public:
  void apply(const std::string& list, const ReplyChecker::Rewrite& rewrite) {
    auto found = attributes(list);
    const std::string method = found["METHOD"];
    if (method.empty()) return;
    if (method == "NONE") {
      keys.clear();
      return;
    }
    std::string format = found["KEYFORMAT"];
    if (format.empty()) format = "identity";
    // The key URI gets the same rewrite as segment URIs, since key texts are later compared whole.
    const std::string uri = found["URI"].empty() ? "" : rewrite(found["URI"]);
    // A missing version counts as 1, as a missing format counts as identity, so a key line that
    // spells out these defaults equals one that leaves them out.
    const std::string versions = found["KEYFORMATVERSIONS"].empty() ? "1" : found["KEYFORMATVERSIONS"];
    keys[format] = method + " uri=" + uri + " iv=" + found["IV"] + " versions=" + versions;
  }

  std::string text() const {
    std::string all;
    for (const auto& [format, key] : keys) all += "[" + format + ": " + key + "]";
    return all.empty() ? "(none)" : all;
  }

 private:
  std::map<std::string, std::string> keys;
};

Walk walk(const std::string& text, const ReplyChecker::Rewrite& rewrite) {
  Walk result;
  std::istringstream lines(text);
  std::string line;
  KeyState keys;
  double duration = 0;
  std::string range;  // of the next segment
  std::string rangeUri;
  long long rangeEnd = -1;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      if (line != "#EXTM3U") return result;
      result.playlist = true;
      first = false;
    } else if (startsWith(line, "#EXT-X-TARGETDURATION:")) {
      result.targetDuration = std::atoi(line.c_str() + 22);
    } else if (startsWith(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      result.mediaSequence = std::atoll(line.c_str() + 22);
    } else if (startsWith(line, "#EXTINF:")) {
      duration = std::strtod(line.c_str() + 8, nullptr);
    } else if (startsWith(line, "#EXT-X-KEY:")) {
      keys.apply(line.substr(11), rewrite);
    } else if (startsWith(line, "#EXT-X-BYTERANGE:")) {
      range = line.substr(17);
    } else if (!line.empty() && line[0] != '#') {
      SegmentLine segment{rewrite(line), duration, keys.text()};
      if (!range.empty()) {
        const long long length = std::atoll(range.c_str());
        const std::size_t at = range.find('@');
        // A range without an offset goes on where the previous one ended if the URI is the same:
        // 100@0 then 50 gives @0:100 and @100:50. Otherwise the offset is -1, for unknown.
        long long offset = at != std::string::npos ? std::atoll(range.c_str() + at + 1)
                                                   : (rangeUri == line ? rangeEnd : -1);
        segment.segment += " @" + std::to_string(offset) + ":" + std::to_string(length);
        rangeUri = line;
        rangeEnd = offset < 0 ? -1 : offset + length;
      }
      result.segments.push_back(std::move(segment));
      // A byte range holds for one segment only, while the keys stay in force for the next ones.
      range.clear();
    }
  }
  return result;
}

}  // namespace

std::string ReplyChecker::proxyForm(const std::string& uri) {
  return startsWith(uri, "http://") || startsWith(uri, "https://") ? "/" + uri : uri;
}

void ReplyChecker::window(const std::string& text, const Rewrite& rewrite) {
  const Walk listed = walk(text, rewrite);
  std::lock_guard<std::mutex> lock(mutex);
  for (const SegmentLine& segment : listed.segments) {
    // emplace leaves an entry that is already there, which is what makes the first window's word
    // stand.
    windows.emplace(segment.segment, Expected{segment.keys, listed.targetDuration});
  }
}

void ReplyChecker::reply(const std::string& body, const std::string& session,
                         const std::string& where) {
  const Walk listed = walk(body, [](const std::string& uri) { return uri; });
  if (!listed.playlist) return;
  std::lock_guard<std::mutex> lock(mutex);
  ++replies;
  Session& state = sessions[session];
  std::vector<std::string> broken;
  if (listed.mediaSequence < state.mediaSequence) {
    broken.push_back("media sequence went down from " + std::to_string(state.mediaSequence) +
                     " to " + std::to_string(listed.mediaSequence));
  }
  if (listed.targetDuration < state.targetDuration) {
    broken.push_back("target duration went down from " + std::to_string(state.targetDuration) +
                     " to " + std::to_string(listed.targetDuration));
  }
  // A playlist states the number of its first segment only; the others count up from it.
  long long number = listed.mediaSequence;
  for (const SegmentLine& segment : listed.segments) {
    const std::string name = segment.segment + " (" + std::to_string(number) + ")";
    // Rounds halves up: with a target of 10, a duration of 10.4 passes, while 10.5 becomes 11 and
    // is reported.
    if (std::floor(segment.duration + 0.5) > listed.targetDuration) {
      broken.push_back(name + ": duration " + std::to_string(segment.duration) +
                       " above the target duration " + std::to_string(listed.targetDuration));
    }
    const auto expected = windows.find(segment.segment);
    if (expected != windows.end()) {
      if (segment.keys != expected->second.keys) {
        broken.push_back(name + ": keys in force " + segment.keys + ", the window's " +
                         expected->second.keys);
      }
      if (listed.targetDuration < expected->second.declaredTarget) {
        broken.push_back(name + ": target duration " + std::to_string(listed.targetDuration) +
                         " below its window's " + std::to_string(expected->second.declaredTarget));
      }
    }
    // emplace stores the number the first time and otherwise hands back the one held: a segment
    // held at 12 and listed now at 13 is reported. As the number grows with each segment, one
    // listed twice in the same reply is caught too.
    const auto [held, added] = state.numberOf.emplace(segment.segment, number);
    if (held->second != number) {
      broken.push_back(name + ": listed before at " + std::to_string(held->second));
    }
    // The reverse map catches a different segment under a number already used, which numberOf
    // alone would miss for a segment not seen before.
    const auto [at, placed] = state.segmentAt.emplace(number, segment.segment);
    if (at->second != segment.segment) {
      broken.push_back(name + ": the number named " + at->second + " before");
    }
    ++number;
  }
  // Keeping the highest value means that after 5, 3, 4 both later replies are reported, not just
  // the drop to 3.
  state.mediaSequence = std::max(state.mediaSequence, listed.mediaSequence);
  state.targetDuration = std::max(state.targetDuration, listed.targetDuration);
  // One shift in numbering breaks a rule for many segments at once, so at most five messages are
  // printed for a reply.
  for (std::size_t i = 0; i < broken.size() && i < 5; ++i) {
    ADD_FAILURE() << "reply" << (where.empty() ? "" : " " + where) << " of session " << session
                  << ": " << broken[i];
  }
}

std::size_t ReplyChecker::checked() const {
  std::lock_guard<std::mutex> lock(mutex);
  return replies;
}

}  // namespace testsupport
