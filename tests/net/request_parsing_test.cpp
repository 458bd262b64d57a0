// Requests as the manager delivers them from real loopback sockets.
#include <algorithm>
#include <string>
#include <utility>

#include "LoopbackHarness.h"
#include "net/RequestParser.h"

namespace nettest {
namespace {

using net::EventType;

const std::string kRequest =
    "GET /http://up.example/live/index.m3u8?start_time=100&token=a%20b HTTP/1.1\r\n"
    "Host: 127.0.0.1:8085 \t\r\n"
    "X-Empty:\r\n"
    "User-Agent: Lavf/59.27.100\r\n"
    "\r\n";

void expectParsed(const Event& e) {
  EXPECT_EQ(e.type, EventType::Request);
  EXPECT_EQ(e.method, "GET");
  EXPECT_EQ(e.uri, "/http://up.example/live/index.m3u8");
  EXPECT_EQ(e.query, "start_time=100&token=a%20b");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(e.headers, (Headers{{"Host", "127.0.0.1:8085"},
                                {"X-Empty", ""},
                                {"User-Agent", "Lavf/59.27.100"}}));
}

using RequestParsingTest = Loopback;

TEST_F(RequestParsingTest, DeliversMethodPathQueryAndHeaders) {
  Client client(port);
  ASSERT_TRUE(sendAndWait(client, kRequest));
  ASSERT_EQ(events.size(), 1u);
  expectParsed(events[0]);
  EXPECT_EQ(events[0].conn->userData, this);  // copied from the listener
}

TEST_F(RequestParsingTest, RequestInTinyPiecesParsesTheSame) {
  // Pieces end inside the method, the target, names and values, so every
  // element is reported in several parts across reads.
  for (std::size_t piece : {1u, 2u, 5u, 13u}) {
    events.clear();
    Client client(port);
    clients.push_back(&client);
    for (std::size_t at = 0; at < kRequest.size(); at += piece) {
      client.write(kRequest.substr(at, piece));
      pollUntil([] { return false; }, 2ms);
    }
    ASSERT_TRUE(pollUntil([&] { return requestEvents() == 1; })) << "piece " << piece;
    clients.pop_back();
    ASSERT_EQ(requests().size(), 1u);
    expectParsed(requests()[0]);
  }
}

TEST_F(RequestParsingTest, PathWithoutQueryAndOtherMethods) {
  Client get(port);
  ASSERT_TRUE(sendAndWait(get, "GET /plain HTTP/1.0\r\n\r\n"));
  Client head(port);
  ASSERT_TRUE(sendAndWait(head, "HEAD /x? HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].method, "GET");
  EXPECT_EQ(events[0].uri, "/plain");
  EXPECT_EQ(events[0].query, "");
  EXPECT_TRUE(events[0].headers.empty());
  EXPECT_EQ(events[1].method, "HEAD");
  EXPECT_EQ(events[1].uri, "/x");
  EXPECT_EQ(events[1].query, "");
}

// The message holds 39 header lines; a request with more is refused whole
// (431) rather than delivered with lines missing, a Host line among them.
TEST_F(RequestParsingTest, ThirtyNineHeadersAreDeliveredAndMoreRefused) {
  auto withHeaders = [](int count) {
    std::string request = "GET /h HTTP/1.1\r\n";
    for (int i = 1; i <= count; ++i) {
      request += "H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    }
    return request + "\r\n";
  };
  Client full(port);
  ASSERT_TRUE(sendAndWait(full, withHeaders(39)));
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  ASSERT_EQ(e.type, net::EventType::Request);
  ASSERT_EQ(e.headers.size(), 39u);
  EXPECT_TRUE(e.lastSlotEmpty);
  EXPECT_EQ(e.headers.front(), std::make_pair(std::string("H1"), std::string("v1")));
  EXPECT_EQ(e.headers.back(), std::make_pair(std::string("H39"), std::string("v39")));

  for (int count : {40, 45}) {
    Client over(port);
    ASSERT_TRUE(sendAndWait(over, withHeaders(count)));
    const Event refused = requests().back();
    ASSERT_EQ(refused.type, net::EventType::BadRequest) << count;
    EXPECT_EQ(refused.errorStatus, 431) << count;
  }
}

TEST_F(RequestParsingTest, MalformedRequestIsABadRequest) {
  const char* malformed[] = {
      "HELLO WORLD\r\n\r\n",
      "GET /a HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /a b c\r\n\r\n",
      "GET /a HTTP/1.1\r\nX-Folded: one\r\n two\r\n\r\n",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS client hello
      // A blank before the colon: the name would not match the one it looks like.
      "GET /a HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n",
      "GET /a HTTP/1.1\r\nHost : evil.example\r\n\r\n",
      "GET /a HTTP/1.1\r\nContent-Length : 5\r\n\r\nabcde",
      "GET /a HTTP/1.1\r\nX-A: 1\r\nConnection\t: close\r\n\r\n",
      "GET /a HTTP/1.1\r\nX Y: 1\r\n\r\n",
  };
  for (const char* bytes : malformed) {
    events.clear();
    Client client(port);
    ASSERT_TRUE(sendAndWait(client, bytes)) << bytes;
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].type, EventType::BadRequest);
    EXPECT_EQ(requests()[0].errorStatus, 400);
  }
}

std::string requestWithHeadSize(std::size_t size) {
  std::string head = "GET /big HTTP/1.1\r\nX-Fill: ";
  head += std::string(size - head.size() - 4, 'f');
  return head + "\r\n\r\n";
}

TEST_F(RequestParsingTest, HeadUpToSixteenKiBIsAccepted) {
  Client client(port);
  ASSERT_TRUE(sendAndWait(client, requestWithHeadSize(16 * 1024)));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EventType::Request);
  ASSERT_EQ(events[0].headers.size(), 1u);
  EXPECT_EQ(events[0].headers[0].second.size(), 16 * 1024 - 31u);
}

TEST_F(RequestParsingTest, LongerHeadIsTooLarge) {
  Client whole(port);  // arrives with its end in one read
  ASSERT_TRUE(sendAndWait(whole, requestWithHeadSize(16 * 1024 + 1)));
  // A head that never ends is refused as soon as it passes the limit.
  Client endless(port);
  ASSERT_TRUE(sendAndWait(endless, "GET /x HTTP/1.1\r\nX-Fill: " + std::string(40000, 'f')));
  ASSERT_EQ(events.size(), 2u);
  for (const Event& e : events) {
    EXPECT_EQ(e.type, EventType::BadRequest);
    EXPECT_EQ(e.errorStatus, 413);
  }
}

TEST_F(RequestParsingTest, LongerHeadIsTooLargeHoweverItIsSplit) {
  // Read at once, a header value that runs past the limit is checked by the
  // library up to its end before the size is, so a bad byte beyond the limit
  // was reported as malformed, and as too large when the reads split earlier.
  std::string request = requestWithHeadSize(17000);
  request[16600] = '\x01';
  for (std::size_t piece : {request.size(), std::size_t{8000}, std::size_t{255}}) {
    events.clear();
    Client client(port);
    clients.push_back(&client);
    for (std::size_t at = 0; at < request.size(); at += piece) {
      client.write(request.substr(at, piece));
      pollUntil([] { return false; }, 1ms);
    }
    ASSERT_TRUE(pollUntil([&] { return requestEvents() == 1; })) << "piece " << piece;
    clients.pop_back();
    EXPECT_EQ(requests()[0].errorStatus, 413) << "piece " << piece;
  }
  // A malformed byte early in a long head is still malformed.
  events.clear();
  Client bad(port);
  ASSERT_TRUE(sendAndWait(bad, "GET\x01/ HTTP/1.1\r\nX: " + std::string(17000, 'f') + "\r\n\r\n"));
  EXPECT_EQ(requests()[0].errorStatus, 400);
}

// A request whose body runs past the head limit, read at once with the next
// request behind it: what the parser took ends where the next one begins.
TEST(RequestParser, BytesTakenPastTheHeadLimitCountFromTheStartOfTheRead) {
  const std::string body(20000, 'b');
  const std::string first = "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string bytes = first + "GET /b HTTP/1.1\r\nHost: h\r\n\r\n";
  net::RequestParser parser;
  ASSERT_EQ(parser.feed(bytes.data(), bytes.size()), net::RequestParser::State::Complete);
  EXPECT_EQ(parser.taken(), first.size());
}

// The parser's outcome for one request fed in pieces of the given length.
net::RequestParser::State parseInPieces(const std::string& request, std::size_t piece) {
  net::RequestParser parser;
  auto state = net::RequestParser::State::Reading;
  for (std::size_t at = 0; at < request.size() && state == net::RequestParser::State::Reading;
       at += piece) {
    state = parser.feed(request.data() + at, std::min(piece, request.size() - at));
  }
  return state;
}

TEST(RequestParser, OutcomeOfALongHeadDoesNotDependOnHowItIsCut) {
  // A fault the parser finds in what the library holds back (a name or value
  // still in progress) counts where it stands: read at once, the head limit
  // was reached before the name was handed over, and a bad request became
  // too large.
  using State = net::RequestParser::State;
  const std::string fill(17000, 'f');
  std::string badPastLimit = requestWithHeadSize(17000);
  badPastLimit[16600] = '\x01';
  const std::pair<std::string, State> cases[] = {
      {"GET /a HTTP/1.1\r\nX: 1\r\nName with blank" + fill + ": v\r\n\r\n", State::Malformed},
      {"GET /a HTTP/1.1\r\nX: 1\r\n folded" + fill + "\r\n\r\n", State::Malformed},
      {badPastLimit, State::TooLarge},
      {requestWithHeadSize(16 * 1024), State::Complete},
      {requestWithHeadSize(16 * 1024 + 1), State::TooLarge},
  };
  for (const auto& [request, expected] : cases) {
    for (std::size_t piece : {request.size(), std::size_t{1}, std::size_t{255}, std::size_t{4096},
                              std::size_t{16384}, std::size_t{16385}}) {
      EXPECT_EQ(parseInPieces(request, piece), expected)
          << testing::PrintToString(request.substr(0, 40)) << " in pieces of " << piece;
    }
  }
}

TEST_F(RequestParsingTest, BodyIsReadBeforeTheRequestIsDelivered) {
  const std::size_t bodySize = 300000;
  Client client(port);
  clients.push_back(&client);
  client.write("POST /upload?q=1 HTTP/1.1\r\nContent-Length: " + std::to_string(bodySize) +
               "\r\n\r\n" + std::string(bodySize / 2, 'b'));
  pollUntil([] { return false; }, 50ms);
  EXPECT_EQ(requestEvents(), 0u);
  client.write(std::string(bodySize - bodySize / 2, 'b'));
  ASSERT_TRUE(pollUntil([&] { return requestEvents() == 1; }));
  EXPECT_EQ(events[0].method, "POST");
  EXPECT_EQ(events[0].uri, "/upload");
  EXPECT_EQ(events[0].query, "q=1");
}

TEST_F(RequestParsingTest, TrailersOfAChunkedBodyAreNotHeaders) {
  // Whether the trailers arrive with the head or in a later read, the
  // request is the same and only the head's headers are delivered.
  const std::string head = "PUT /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = "5\r\nhello\r\n0\r\nX-Trailer: t\r\nAnother: 2\r\n\r\n";
  for (std::size_t split : {head.size() + body.size(), head.size(), head.size() + 10}) {
    events.clear();
    Client client(port);
    clients.push_back(&client);
    const std::string request = head + body;
    client.write(request.substr(0, split));
    pollUntil([] { return false; }, 20ms);
    client.write(request.substr(split));
    ASSERT_TRUE(pollUntil([&] { return requestEvents() == 1; })) << "split at " << split;
    clients.pop_back();
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(requests()[0].headers, (Headers{{"Transfer-Encoding", "chunked"}}));
    EXPECT_EQ(requests()[0].uri, "/up");
  }
}

TEST_F(RequestParsingTest, OneRequestPerConnection) {
  Client client(port);
  ASSERT_TRUE(sendAndWait(client, "GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n"));
  client.write("GET /third HTTP/1.1\r\n\r\nmore garbage");
  pollUntil([] { return false; }, 50ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].uri, "/first");
  // Bytes after the request are still read, so the client's EOF is seen.
  client.close();
  ASSERT_TRUE(pollUntil([&] { return count(EventType::Close) == 1; }));
  EXPECT_EQ(manager.connectionCount(), 1u);
}

TEST_F(RequestParsingTest, ClientLeavingBeforeItsRequestEndsIsClosed) {
  Client client(port);
  client.write("GET /half HTTP/1.1\r\nHost:");
  pollUntil([] { return false; }, 20ms);
  client.close();
  ASSERT_TRUE(pollUntil([&] { return count(EventType::Close) == 1; }));
  EXPECT_EQ(requestEvents(), 0u);
  EXPECT_EQ(manager.connectionCount(), 1u);
}

}  // namespace
}  // namespace nettest
