// The exception family: thrown by value, caught by reference, reported by message.
#pragma once

#include <string>

class Exception {
 public:
  explicit Exception(std::string text) : message(std::move(text)) {}
  std::string message;
};

// A command line the program cannot accept.
class BadUsageException : public Exception {
 public:
  using Exception::Exception;
};

// A failed system call: the message is the text, ": " and strerror(errno)
// taken at construction.
class SystemException : public Exception {
 public:
  explicit SystemException(const std::string& text);
};
