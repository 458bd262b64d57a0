#include "ArchiveServer.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "HttpClient.h"
#include "ServerProcess.h"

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

std::string nginxBinary() {
  return std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
}

}  // namespace

ArchiveServer::ArchiveServer(int seconds, int step) : listenPort(testsupport::freePort()) {
  std::filesystem::create_directories(dir.path("www/archive"));
  std::filesystem::create_directories(dir.path("temp"));
  makeSegments(seconds);
  writeWindows(step);
  startNginx();
}

ArchiveServer::~ArchiveServer() {
  if (nginx) nginx->stop(SIGQUIT, 5s);
}

std::string ArchiveServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(listenPort) + path;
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
                 dir.path("www/archive/seg%05d.ts"), dir.path("www/archive/all.m3u8")},
                60s, &report)) {
    throw std::runtime_error(report);
  }
}

// Window "<start>-<step>.m3u8" lists the segments that begin within
// [start, start + step), by absolute URLs as archive servers give them.
void ArchiveServer::writeWindows(int step) {
  const std::vector<Segment> segments = readSegments(dir.read("www/archive/all.m3u8"));
  if (segments.empty()) throw std::runtime_error("ffmpeg made no segments");
  for (int start = 0; start < segments.back().start + 2; start += step) {
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";
    for (const Segment& segment : segments) {
      if (segment.start >= start && segment.start < start + step) {
        text += "#EXTINF:" + segment.duration + ",\n" + url("/archive/" + segment.name) + "\n";
      }
    }
    dir.write("www/archive/" + std::to_string(start) + "-" + std::to_string(step) + ".m3u8",
              text);
  }
}

void ArchiveServer::startNginx() {
  const std::string temp = dir.path("temp");
  dir.write("nginx.conf",
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            "pid " + dir.path("nginx.pid") + ";\nerror_log " + dir.path("error.log") + ";\n"
            "events { worker_connections 64; }\n"
            "http {\n  access_log off;\n"
            "  client_body_temp_path " + temp + ";\n  proxy_temp_path " + temp + ";\n"
            "  fastcgi_temp_path " + temp + ";\n  uwsgi_temp_path " + temp + ";\n"
            "  scgi_temp_path " + temp + ";\n"
            "  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
            "  server {\n    listen 127.0.0.1:" + std::to_string(listenPort) + ";\n"
            "    root " + dir.path("www") + ";\n  }\n}\n");
  nginx = std::make_unique<ChildProcess>(std::vector<std::string>{
      nginxBinary(), "-p", dir.root, "-e", dir.path("error.log"), "-c", dir.path("nginx.conf")});
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!testsupport::canConnect(listenPort)) {
    if (nginx->exitStatus() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nginx did not start:\n" + nginx->errors() +
                               dir.read("error.log"));
    }
    std::this_thread::sleep_for(20ms);
  }
}
