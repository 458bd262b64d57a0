// Collecting the upstream response head.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upstream/MyCurl.h"

namespace {

// The head collection alone; nothing is answered at completion.
struct HeadCollector : MyCurl {
  using MyCurl::MyCurl;
  void complete(CURLcode, long) override {}
};

// Hands each string to writeHeader as one header line, the way libcurl delivers them, so no
// transfer runs and the URL is never contacted. The list is returned by value because the
// collector ends with the call.
HeaderList collect(const std::vector<std::string>& lines) {
  HeadCollector curl("http://127.0.0.1/", nullptr);
  for (const auto& line : lines) curl.writeHeader(line.data(), line.size());
  return curl.responseHeaders;
}

TEST(MyCurlHeaders, KeepsStatusLineAndHeadersInOrderAndCase) {
  // The status line is stored as a name with an empty value, and the blank line adds no entry. A
  // line splits at its first colon only, so "X-Odd:a:b" gives the value "a:b", and the blanks
  // around 42 are trimmed.
  EXPECT_EQ(collect({"HTTP/1.1 200 OK\r\n", "Content-Type: video/MP2T\r\n",
                     "content-length:  42 \t\r\n", "X-Odd:a:b\r\n", "\r\n"}),
            (HeaderList{{"HTTP/1.1 200 OK", ""},
                        {"Content-Type", "video/MP2T"},
                        {"content-length", "42"},
                        {"X-Odd", "a:b"}}));
}

TEST(MyCurlHeaders, DropsSkippedNamesInAnyCaseAndByPrefix) {
  HeaderList kept = collect({"HTTP/1.1 200 OK\r\n", "Server: nginx\r\n", "DATE: today\r\n",
                             "Connection: keep-alive\r\n", "keep-alive: timeout=5\r\n",
                             "Transfer-Encoding: chunked\r\n", "Host: example\r\n",
                             "Server-Timing: miss\r\n", "Date-Modified: x\r\n",
                             "Hostname: y\r\n", "Last-Modified: z\r\n", "X-Server: w\r\n"});
  // Names match from their start, so Server-Timing, Date-Modified and Hostname go along with
  // Server, Date and Host. X-Server stays because the skipped name is not at its beginning.
  EXPECT_EQ(kept, (HeaderList{{"HTTP/1.1 200 OK", ""}, {"Last-Modified", "z"}, {"X-Server", "w"}}));
}

TEST(MyCurlHeaders, LinesWithoutValueBecomeNamesAlone) {
  // Blanks are trimmed from names as well as values: the last line yields "X-Padded" and "v". A
  // line with no colon is kept whole as a name.
  EXPECT_EQ(collect({"HTTP/1.1 204 No Content\r\n", "X-Empty:\r\n", "X-Blank:   \r\n",
                     "NoColonHere\r\n", "  \tX-Padded \t: v \r\n"}),
            (HeaderList{{"HTTP/1.1 204 No Content", ""},
                        {"X-Empty", ""},
                        {"X-Blank", ""},
                        {"NoColonHere", ""},
                        {"X-Padded", "v"}}));
}

TEST(MyCurlHeaders, KeepsOnlyTheLastBlockAfterARedirect) {
  HeadCollector curl("http://127.0.0.1/", nullptr);
  // The second status line starts the list afresh, so Location from the 302 block must not reach
  // the result.
  for (std::string line : {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n",
                           "HTTP/1.1 200 OK\r\n", "X-Final: 1\r\n", "\r\n"}) {
    curl.writeHeader(line.data(), line.size());
  }
  EXPECT_TRUE(curl.headersComplete);
  EXPECT_EQ(curl.responseHeaders, (HeaderList{{"HTTP/1.1 200 OK", ""}, {"X-Final", "1"}}));
  curl.writeHeader("", 0);  // an empty run changes nothing
  EXPECT_TRUE(curl.headersComplete);
  EXPECT_EQ(curl.responseHeaders.size(), 2u);
}

TEST(MyCurlHeaders, TrailersAfterTheHeadAreIgnored) {
  HeadCollector curl("http://127.0.0.1/", nullptr);
  // Once the blank line has completed the head, a bare "HTTP" does not count as a new status line;
  // if it did, the list would be cleared as after a redirect. Transfer-Encoding is itself a
  // skipped name, which leaves one entry.
  for (std::string line : {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n",
                           "X-Checksum: abc\r\n", "HTTP\r\n", "\r\n"}) {
    curl.writeHeader(line.data(), line.size());
  }
  EXPECT_TRUE(curl.headersComplete);
  EXPECT_EQ(curl.responseHeaders, (HeaderList{{"HTTP/1.1 200 OK", ""}}));
}

// Transfer-Encoding frames the body whatever the order of the two lines;
// the Content-Length of a later block after a redirect counts again.
TEST(MyCurlHeaders, ContentLengthBesideATransferEncodingIsNotKept) {
  const HeaderList expected{{"HTTP/1.1 200 OK", ""}, {"X-A", "1"}};
  // One Content-Length comes before the Transfer-Encoding and one after: the first has to be taken
  // back out of the list, the second refused on arrival.
  EXPECT_EQ(collect({"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "X-A: 1\r\n",
                     "Transfer-Encoding: chunked\r\n", "content-length: 5\r\n", "\r\n"}),
            expected);
  // The blank before the colon and the list of codings must not hide the Transfer-Encoding.
  EXPECT_EQ(collect({"HTTP/1.1 200 OK\r\n", "transfer-encoding : gzip, chunked\r\n",
                     "X-A: 1\r\n", "CONTENT-LENGTH: 5\r\n", "\r\n"}),
            expected);
  EXPECT_EQ(collect({"HTTP/1.1 302 Found\r\n", "Transfer-Encoding: chunked\r\n", "\r\n",
                     "HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "\r\n"}),
            (HeaderList{{"HTTP/1.1 200 OK", ""}, {"Content-Length", "5"}}));
}

}  // namespace
