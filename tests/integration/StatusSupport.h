// The status replies of the proxy read by real parsers (read_status.py):
// Debian's Prometheus parser for /metrics, Python's JSON reader for
// /status.json.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "HttpClient.h"
#include "Patience.h"
#include "TempDir.h"

namespace status {

// A reply read by read_status.py (kind "metrics" or "json"): each line "key value".
using Figures = std::map<std::string, std::string>;

inline Figures readWithPython(const char* kind, const std::string& body) {
  testsupport::TempDir dir;
  dir.write("reply", body);
  ChildProcess reader({"/usr/bin/python3", HLSGATE_SOURCE_DIR "/tests/integration/read_status.py",
                       kind, dir.path("reply")});
  EXPECT_EQ(reader.waitExit(testsupport::kPatience), 0) << reader.errors() << body;
  Figures figures;
  std::istringstream lines(reader.output());
  for (std::string line; std::getline(lines, line);) {
    // Label values hold blanks, JSON values too; keys of JSON and values of
    // samples hold none.
    const bool json = std::string(kind) == "json";
    const std::size_t space = json ? line.find(' ') : line.rfind(' ');
    figures[line.substr(0, space)] = line.substr(space + 1);
  }
  return figures;
}

inline double number(const Figures& figures, const std::string& key) {
  auto found = figures.find(key);
  EXPECT_NE(found, figures.end()) << key;
  return found == figures.end() ? -1 : std::stod(found->second);
}

// The body of the reply to a GET of path.
inline std::string page(int port, const std::string& path) {
  return testsupport::parseReply(testsupport::get(port, path)).body;
}

}  // namespace status
