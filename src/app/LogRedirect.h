// Points the log stream (std::clog) at another buffer and puts it back.
#pragma once

#include <iostream>

class LogRedirect {
 public:
  LogRedirect() = default;
  // Restores the buffer the log stream had before the first redirect.
  ~LogRedirect() { restore(); }
  LogRedirect(const LogRedirect&) = delete;
  LogRedirect& operator=(const LogRedirect&) = delete;

  void to(std::streambuf* buffer) {
    std::streambuf* previous = std::clog.rdbuf(buffer);
    if (!original) original = previous;
  }
  void restore() {
    if (original) std::clog.rdbuf(original);
    original = nullptr;
  }

 private:
  std::streambuf* original = nullptr;
};
