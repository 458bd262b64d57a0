// Collects what is written to a standard stream (std::clog unless told)
// while it lives, and puts the stream back on destruction.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class LogCapture {
 public:
  explicit LogCapture(std::ostream& stream = std::clog)
      : stream(stream), saved(stream.rdbuf(captured.rdbuf())) {}
  ~LogCapture() { stream.rdbuf(saved); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return captured.str(); }
  // What was collected so far; collecting starts afresh.
  std::string take() {
    std::string collected = captured.str();
    captured.str("");
    return collected;
  }

 private:
  std::ostringstream captured;
  std::ostream& stream;
  std::streambuf* saved;
};
