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
};

// The segments of ffmpeg's own media playlist, with their start times.
std::vector<Segment> readSegments(const std::string& playlist) {
  std::vector<Segment> segments;
  std::istringstream in(playlist);
  std::string line, duration;
  double start = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#EXTINF:", 0) == 0) {
      duration = line.substr(8, line.find(',') - 8);
    } else if (!line.empty() && line[0] != '#') {
      segments.push_back({duration, line, start});
      start += std::stod(duration);
    }
  }
  return segments;
}

}  // namespace

ArchiveServer::ArchiveServer(int seconds, int step) {
  std::filesystem::create_directories(nginx.servedFile("archive"));
  makeSegments(seconds);
  writeWindows(step);
}

// Small H.264 pictures with AAC sound, a key frame every 2 seconds, cut by
// ffmpeg's HLS muxer, which keeps the transport stream continuous across
// segments as a live encoder does.
void ArchiveServer::makeSegments(int seconds) {
  std::string report;
  if (!runToEnd({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                 "testsrc=size=160x90:rate=10", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=22050", "-t", std::to_string(seconds), "-c:v",
                 "libx264", "-preset", "ultrafast", "-g", "20", "-keyint_min", "20",
                 "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k", "-f",
                 "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_filename",
                 nginx.servedFile("archive/seg%05d.ts"), nginx.servedFile("archive/all.m3u8")},
                60s, &report)) {
    throw std::runtime_error(report);
  }
}

// Window "<start>-<step>.m3u8" lists the segments that begin within
// [start, start + step), by absolute URLs as archive servers give them.
void ArchiveServer::writeWindows(int step) {
  const std::vector<Segment> segments = readSegments(nginx.read("archive/all.m3u8"));
  if (segments.empty()) throw std::runtime_error("ffmpeg made no segments");
  for (int start = 0; start < segments.back().start + 2; start += step) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    for (const Segment& segment : segments) {
      if (segment.start >= start && segment.start < start + step) {
        text += "#EXTINF:" + segment.duration + ",\n" + url("/archive/" + segment.name) + "\n";
      }
    }
    nginx.write("archive/" + std::to_string(start) + "-" + std::to_string(step) + ".m3u8",
               text);
  }
}
