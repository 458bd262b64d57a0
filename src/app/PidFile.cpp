#include "app/PidFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "base/Exceptions.h"

PidFile::~PidFile() { remove(); }

bool PidFile::create(const std::string& filePath) {
  path = filePath;
  if (fd != -1) {
    ::close(fd);
    fd = -1;
  }
  // A symbolic link planted where the file belongs (a shared folder) must not
  // make the server truncate the file it names, nor may anything but a
  // regular file be taken: a FIFO or a device would not hold the number.
  // O_NONBLOCK: opening one of those never waits.
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd == -1) throw SystemException("Cannot create PID file");
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    fd = -1;
    throw Exception("Cannot create PID file: not a regular file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    fd = -1;
    return false;
  }
  // A stale file from a killed server is reused; its content is best effort.
  [[maybe_unused]] int truncated = ::ftruncate(fd, 0);
  std::string content = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] ssize_t written = ::write(fd, content.data(), content.size());
  return true;
}

void PidFile::remove() {
  if (fd == -1) return;
  ::close(fd);
  fd = -1;
  if (!path.empty() && ::unlink(path.c_str()) != 0) {
    std::clog << "Warning: cannot unlink pidfile: " << path << std::endl;
  }
}
