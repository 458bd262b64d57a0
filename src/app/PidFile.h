// The PID file: the process ID, held under an exclusive lock while the server runs.
#pragma once

#include <string>

class PidFile {
 public:
  PidFile() = default;
  // Same as remove().
  virtual ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  // Opens or creates the file, locks it and writes the process ID and a line
  // feed. Returns false, leaving the file untouched, when another process
  // holds the lock. Throws SystemException when the file cannot be opened.
  bool create(const std::string& filePath);
  // Releases the lock and deletes the file if this process holds it; a failed
  // deletion is logged. Never throws.
  void remove();

  int fd = -1;  // open and locked exactly while this process holds the file
  std::string path;
};
