#include "app/LogFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>

LogFile::~LogFile() { close(); }

void LogFile::open(const std::string& logPath, std::uint32_t limitKiB, std::uint32_t count) {
  close();
  path = logPath;
  sizeLimit = limitKiB;
  fileCount = count;
  reopen();
}

void LogFile::reopen() {
  stream.open(path, std::ios::out | std::ios::app);
  if (stream.is_open()) {
    stream.clear();
  } else {
    stream.setstate(std::ios::failbit);
  }
}

void LogFile::close() {
  if (!stream.is_open()) return;
  stream.close();  // sets failbit itself when closing fails
}

void LogFile::rotateIfNeeded() {
  if (path.empty() || sizeLimit == 0 || fileCount == 0) return;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return;
  if (static_cast<std::uint64_t>(status.st_size) / 1024 < sizeLimit) return;

  std::clog << "Rotating log file" << std::endl;
  close();
  // Renames replace their target, so the oldest kept file is overwritten by
  // its younger neighbour; failures (gaps in the series) are ignored.
  for (std::uint32_t g = fileCount >= 3 ? fileCount - 2 : 0; g >= 1; --g) {
    std::rename((path + "." + std::to_string(g - 1)).c_str(),
                (path + "." + std::to_string(g)).c_str());
  }
  if (fileCount >= 2) std::rename(path.c_str(), (path + ".0").c_str());
  reopen();
}
