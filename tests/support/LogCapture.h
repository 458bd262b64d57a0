// Collects what is written to std::clog while it lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class LogCapture {
 public:
  LogCapture() : saved(std::clog.rdbuf(captured.rdbuf())) {}
  ~LogCapture() { std::clog.rdbuf(saved); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return captured.str(); }

 private:
  std::ostringstream captured;
  std::streambuf* saved;
};
