// Gathers the log lines of one loop turn and writes them out together.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

// A stream buffer in front of another: what is written, line ends and
// flushes included, stays here until flush() hands it on in one write, or
// until more than kMaxGathered bytes are waiting.
class LineBatch : public std::streambuf {
 public:
  static constexpr std::size_t kMaxGathered = 64 * 1024;

  explicit LineBatch(std::streambuf* target) : target(target) {}
  ~LineBatch() override { flush(); }
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  // Hands everything gathered to the target and flushes the target.
  void flush();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  // A flush of the stream (std::endl) waits for the turn's end.
  int sync() override { return 0; }

 private:
  std::streambuf* target;
  std::string gathered;
};
