#include "ArchiveServer.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ChildProcess.h"

using namespace std::chrono_literals;

namespace {

struct Segment {
  std::string duration;  // as ffmpeg wrote it
  std::string name;
  double start = 0;
  std::string key;  // the key and map lines in force, as ffmpeg wrote them
  std::string map;
  bool discontinuity = false;
};

bool startsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The segments of ffmpeg's own media playlist with their start times.
std::vector<Segment> readSegments(const std::string& playlist) {
  std::vector<Segment> segments;
  std::istringstream in(playlist);
  std::string line, duration, key, map;
  bool discontinuity = false;
  double start = 0;
  while (std::getline(in, line)) {
    if (startsWith(line, "#EXTINF:")) {
      duration = line.substr(8, line.find(',') - 8);
    } else if (startsWith(line, "#EXT-X-KEY:")) {
      key = line;
    } else if (startsWith(line, "#EXT-X-MAP:")) {
      map = line;
    } else if (line == "#EXT-X-DISCONTINUITY") {
      discontinuity = true;
    } else if (!line.empty() && line[0] != '#') {
      segments.push_back({duration, line, start, key, map, discontinuity});
      start += std::stod(duration);
      discontinuity = false;
    }
  }
  return segments;
}

}  // namespace

std::string archiveKindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::plainTs: return "PlainTs";
    case ArchiveKind::relativeTs: return "RelativeTs";
    case ArchiveKind::encryptedTs: return "EncryptedTs";
    case ArchiveKind::fmp4: return "Fmp4";
    case ArchiveKind::encoderRestart: return "EncoderRestart";
  }
  return "Unknown";
}

ArchiveServer::ArchiveServer(int seconds, int step, ArchiveKind kind,
                             const std::string& nginxSettings)
    : nginx({}, nginxSettings), kind(kind) {
  std::filesystem::create_directories(nginx.servedFile("archive"));
  makeSegments(seconds);
  writeWindows(step);
}

std::string ArchiveServer::tagProofPath() const {
  switch (kind) {
    case ArchiveKind::encryptedTs: return "/archive/key.bin";
    case ArchiveKind::fmp4: return "/archive/init.mp4";
    case ArchiveKind::encoderRestart: return "/archive/seg00027.ts";
    case ArchiveKind::plainTs:
    case ArchiveKind::relativeTs: break;
  }
  return "";
}

// Small H.264 pictures with AAC sound, a key frame every 2 seconds, cut by
// ffmpeg's HLS muxer, which keeps the stream continuous across segments as a
// live encoder does.
void ArchiveServer::encode(int seconds, int first, const std::string& playlist,
                           const std::vector<std::string>& hlsOptions) {
  std::vector<std::string> argv{
      "ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", std::to_string(seconds),
      "-c:v", "libx264", "-preset", "ultrafast", "-g", "20", "-keyint_min", "20",
      "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", "-f", "hls",
      "-hls_time", "2", "-hls_list_size", "0", "-start_number", std::to_string(first)};
  argv.insert(argv.end(), hlsOptions.begin(), hlsOptions.end());
  argv.push_back(nginx.servedFile("archive/" + playlist));
  std::string report;
  if (!runToEnd(argv, 60s, &report)) throw std::runtime_error(report);
}

void ArchiveServer::makeSegments(int seconds) {
  const std::string tsSegments = nginx.servedFile("archive/seg%05d.ts");
  switch (kind) {
    case ArchiveKind::plainTs:
    case ArchiveKind::relativeTs:
      encode(seconds, 0, "all.m3u8", {"-hls_segment_filename", tsSegments});
      break;
    case ArchiveKind::encryptedTs:
      // The key URI as the playlist names it, the key file, the IV.
      nginx.write("archive/key.bin", "0123456789abcdef");
      nginx.write("key.info", url("/archive/key.bin") + "\n" +
                                  nginx.servedFile("archive/key.bin") +
                                  "\n000102030405060708090a0b0c0d0e0f\n");
      encode(seconds, 0, "all.m3u8",
             {"-hls_segment_filename", tsSegments, "-hls_key_info_file",
              nginx.servedFile("key.info")});
      break;
    case ArchiveKind::fmp4:
      encode(seconds, 0, "all.m3u8",
             {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
              "-hls_segment_filename", nginx.servedFile("archive/seg%05d.m4s")});
      break;
    case ArchiveKind::encoderRestart: {
      // The second run starts its timestamps where the first run started;
      // all.m3u8 lists both runs with a discontinuity between them.
      const int before = seconds / 3;
      encode(before, 0, "part1.m3u8", {"-hls_segment_filename", tsSegments});
      encode(seconds - before, before / 2, "part2.m3u8", {"-hls_segment_filename", tsSegments});
      std::string first = nginx.read("archive/part1.m3u8");
      const std::string second = nginx.read("archive/part2.m3u8");
      first.erase(first.find("#EXT-X-ENDLIST"));
      nginx.write("archive/all.m3u8",
                first + "#EXT-X-DISCONTINUITY\n" + second.substr(second.find("#EXTINF:")));
      break;
    }
  }
}

// Window "<start>-<step>.m3u8" lists the segments that begin within
// [start, start + step), by absolute URLs as many archive servers give them
// (by their names alone for relativeTs), each
// behind the key and map lines that put its own in force and its
// discontinuity line. The map URI stays relative, as ffmpeg wrote it.
void ArchiveServer::writeWindows(int step) {
  const std::vector<Segment> segments = readSegments(nginx.read("archive/all.m3u8"));
  if (segments.empty()) throw std::runtime_error("ffmpeg made no segments");
  for (int start = 0; start < segments.back().start + 2; start += step) {
    nginx.write("archive/" + std::to_string(start) + "-" + std::to_string(step) + ".m3u8",
                windowText(start, step, segments.back().start + 2));
  }
}

std::string ArchiveServer::windowText(int start, int step, double edge) const {
  const std::vector<Segment> segments = readSegments(nginx.read("archive/all.m3u8"));
  const std::string version = segments.empty() || segments.front().map.empty() ? "3" : "7";
  std::string text = "#EXTM3U\n#EXT-X-VERSION:" + version + "\n#EXT-X-TARGETDURATION:2\n";
  std::string key, map;
  for (const Segment& segment : segments) {
    if (segment.start < start || segment.start >= start + step) continue;
    if (segment.start + std::stod(segment.duration) > edge) break;
    if (segment.discontinuity) text += "#EXT-X-DISCONTINUITY\n";
    if (segment.key != key) text += (key = segment.key) + "\n";
    if (segment.map != map) text += (map = segment.map) + "\n";
    const std::string uri =
        kind == ArchiveKind::relativeTs ? segment.name : url("/archive/" + segment.name);
    text += "#EXTINF:" + segment.duration + ",\n" + uri + "\n";
  }
  return text;
}
