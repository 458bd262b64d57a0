// The easy-handle owner: its callbacks and its failures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "upstream/CurlEasy.h"

namespace {

// Calls the static libcurl callbacks by hand, with a recording subclass as their user pointer, and
// checks what they return and which hooks they reach; no transfer runs. The other tests cover
// construction and check(), where a failing libcurl result becomes an exception.
class RecordingCurl : public CurlEasy {
 public:
  RecordingCurl() : CurlEasy("http://127.0.0.1/") {}
  void writeData(const char* data, std::size_t length) override {
    if (throwOnData) throw std::runtime_error("no memory");
    data_.emplace_back(data, length);
  }
  void writeHeader(const char* data, std::size_t length) override {
    headers.emplace_back(data, length);
  }
  std::vector<std::string> data_;
  std::vector<std::string> headers;
  bool throwOnData = false;
};

TEST(CurlEasyCallbacks, ReportTheFullLengthAndSkipEmptyBodyRuns) {
  RecordingCurl curl;
  char bytes[] = "abcdef";
  // libcurl takes any return value other than size times count as a failure, here 2 * 3 = 6. An
  // empty run returns 0, which equals its length and so is no error, and a null user pointer still
  // reports all 4 bytes as taken.
  EXPECT_EQ(CurlEasy::writeCallback(bytes, 2, 3, &curl), 6u);
  EXPECT_EQ(CurlEasy::writeCallback(bytes, 0, 3, &curl), 0u);
  EXPECT_EQ(CurlEasy::writeCallback(bytes, 3, 0, &curl), 0u);
  EXPECT_EQ(CurlEasy::writeCallback(bytes, 1, 4, nullptr), 4u);
  EXPECT_EQ(curl.data_, std::vector<std::string>{"abcdef"});

  // An empty header run still reaches writeHeader, which decides.
  EXPECT_EQ(CurlEasy::headerCallback(bytes, 1, 0, &curl), 0u);
  EXPECT_EQ(CurlEasy::headerCallback(bytes, 1, 2, &curl), 2u);
  EXPECT_EQ(curl.headers, (std::vector<std::string>{"", "ab"}));
}

// An exception must not unwind through libcurl's C code. The callback returns 0 for 3 bytes
// instead, and the short count makes libcurl end the transfer; refuseData has the same effect
// without a throw.
TEST(CurlEasyCallbacks, EndTheTransferInsteadOfThrowingThroughLibcurl) {
  RecordingCurl curl;
  char bytes[] = "abc";
  curl.throwOnData = true;
  EXPECT_EQ(CurlEasy::writeCallback(bytes, 1, 3, &curl), 0u);

  RecordingCurl refusing;
  refusing.refuseData = true;
  EXPECT_EQ(CurlEasy::writeCallback(bytes, 1, 3, &refusing), 0u);
}

TEST(CurlEasyConstruction, AFailingOptionThrowsWithItsResultCode) {
  // libcurl refuses option strings longer than 8000000 bytes.
  std::string hugeUrl = "http://127.0.0.1/" + std::string(8000001, 'a');
  // Written as try and catch because the code and message of the exception are checked, which
  // EXPECT_THROW alone does not allow.
  try {
    CurlEasy curl(hugeUrl);
    FAIL() << "no exception";
  } catch (const CurlEasyException& e) {
    EXPECT_EQ(e.code, CURLE_BAD_FUNCTION_ARGUMENT);
    EXPECT_EQ(e.message, "");  // libcurl wrote no detail into the buffer
  }
}

// The result is stored before the throw, so code holds the failure afterwards, and a later success
// overwrites it.
TEST(CurlEasyConstruction, CheckStoresTheResultAndThrowsOnFailure) {
  CurlEasy curl("http://127.0.0.1/");
  EXPECT_EQ(curl.code, CURLE_OK);
  EXPECT_THROW(curl.check(CURLE_COULDNT_CONNECT), CurlEasyException);
  EXPECT_EQ(curl.code, CURLE_COULDNT_CONNECT);
  curl.check(CURLE_OK);
  EXPECT_EQ(curl.code, CURLE_OK);
}

}  // namespace
