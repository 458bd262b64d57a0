// The exception family: thrown by value, caught by reference, reported by message.
#pragma once

#include <functional>
#include <optional>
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

// Runs work and returns the message of the Exception or std::exception it
// threw, or nothing when it returned normally. Used where a failure must end
// one request only and never travel on into the event layer or libcurl.
std::optional<std::string> failureOf(const std::function<void()>& work);
