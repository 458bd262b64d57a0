// The log file behind the log stream, with rotation by size.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

class LogFile {
 public:
  LogFile() = default;
  // Closes the file.
  virtual ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Closes the file if open, keeps the settings, then reopens. A file that
  // cannot be opened is not reported: the log lines are then lost.
  void open(const std::string& logPath, std::uint32_t limitKiB, std::uint32_t count);
  // Opens path for appending, creating it when missing.
  void reopen();
  void close();
  // When path has grown to sizeLimit KiB or more: logs "Rotating log file",
  // shifts path.0 .. path.(fileCount-3) up by one, moves path to path.0 and
  // starts a fresh file. Does nothing unless path, limit and count are set.
  void rotateIfNeeded();

  // Its buffer is what the log stream writes into while a log file is set.
  std::ofstream stream;
  std::string path;
  std::uint32_t sizeLimit = 0;  // KiB; 0 disables rotation
  std::uint32_t fileCount = 0;  // the current file included; 0 disables rotation
};
