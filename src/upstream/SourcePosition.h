// "file:line" of the place it is written, for the consistency-check log lines.
#pragma once

#include <cstring>
#include <string>

inline std::string sourcePosition(const char* file, int line) {
  const char* slash = std::strrchr(file, '/');
  return std::string(slash ? slash + 1 : file) + ":" + std::to_string(line);
}

#define SOURCE_POSITION sourcePosition(__FILE__, __LINE__)
