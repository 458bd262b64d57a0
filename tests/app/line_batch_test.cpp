/*
 * Checks a stream buffer that gathers log output and passes it on in bulk. The tests log through
 * an ostream on top of a LineBatch and look at what has reached the recording buffer below it,
 * before and after an explicit flush, past the size bound and after destruction.
 */
#include "app/LineBatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Records what reaches it, and in how many writes and flushes.
class RecordingBuffer : public std::streambuf {
 public:
  std::string text;
  int writes = 0;
  int flushes = 0;

 protected:
  // No put area is set up, so strings arrive here and single characters in overflow, and every
  // call counts as a write.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    ++writes;
    text.append(data, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    ++writes;
    text.push_back(traits_type::to_char_type(c));
    return c;
  }
  int sync() override {
    ++flushes;
    return 0;
  }
};

TEST(LineBatch, LinesFlushedOneByOneReachTheTargetInOneWrite) {
  RecordingBuffer target;
  LineBatch batch(&target);
  std::ostream log(&batch);
  log << "Client request: " << "/http://127.0.0.1/a" << std::endl;
  // Each endl or flush syncs the batch, which must not pass that on: only batch.flush() does.
  log << 'x' << std::endl << std::flush;
  EXPECT_EQ(target.text, "");
  batch.flush();
  EXPECT_EQ(target.text, "Client request: /http://127.0.0.1/a\nx\n");
  EXPECT_EQ(target.writes, 1);
  EXPECT_EQ(target.flushes, 1);
  batch.flush();  // nothing gathered: nothing written
  EXPECT_EQ(target.writes, 1);
}

TEST(LineBatch, HandsOnWithoutWaitingOnceTooMuchIsGathered) {
  RecordingBuffer target;
  std::string logged;
  {
    LineBatch batch(&target);
    std::ostream log(&batch);
    const std::string line(999, 'l');
    // Each line is 1000 bytes with its line feed, so the loop stops at the first multiple of 1000
    // above the bound.
    while (logged.size() <= LineBatch::kMaxGathered) {
      log << line << std::endl;
      logged += line + "\n";
    }
    EXPECT_GT(target.text.size(), LineBatch::kMaxGathered);
    // How much has been handed on by now is left open; it only has to be an unbroken beginning of
    // the log.
    EXPECT_EQ(target.text, logged.substr(0, target.text.size()));
    log << "last" << std::endl;
    logged += "last\n";
  }
  // Destroyed: what was left is written.
  EXPECT_EQ(target.text, logged);
}

}  // namespace
