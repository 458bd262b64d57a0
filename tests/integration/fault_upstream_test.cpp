// An upstream that misbehaves on purpose: the proxy stays up, keeps
// answering, gives every waiting client an answer or a close, logs what
// happened, and its memory and descriptors come back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FaultSupport.h"

namespace {

using testsupport::UpstreamReply;
using transparent::ClientConnection;
using transparent::getRequest;
using namespace std::chrono_literals;

// An upstream that answers every request with a chunked body that never ends,
// until the peer goes away or the test ends.
class EndlessUpstream {
 public:
  EndlessUpstream() : listenFd(testsupport::listenOnLoopback(16, port)) {
    server = std::thread([this] { serve(); });
  }
  ~EndlessUpstream() {
    stopping = true;
    server.join();
    ::close(listenFd);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  std::atomic<std::size_t> sent{0};
  std::atomic<bool> peerGone{false};

 private:
  void serve() {
    pollfd p{listenFd, POLLIN, 0};
    while (!stopping && ::poll(&p, 1, 20) <= 0) {
    }
    if (stopping) return;
    int fd = ::accept(listenFd, nullptr, nullptr);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stopping) {
      pollfd in{fd, POLLIN, 0};
      if (::poll(&in, 1, 20) <= 0) continue;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'e') + "\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    // Bounded by the test's own length: at most a minute of sending.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, 20) <= 0) continue;
      ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        peerGone = true;
        break;
      }
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  int port = 0;  // before listenFd, which sets it
  int listenFd;
  std::atomic<bool> stopping{false};
  std::thread server;
};

class FaultUpstream : public fault::FaultFixture {
 protected:
  // Runs two rounds of a fault as a warm-up (the allocator settles on where
  // it serves large blocks from), then three more, and expects the proxy's
  // descriptors back where they were and its resident memory no higher than
  // after the warm-up.
  void expectNoGrowth(const std::function<void()>& round) {
    expectStillAnswers();  // libcurl's connection to the upstream is now cached
    const std::size_t descriptors = fault::openDescriptors(pid());
    round();
    round();
    expectStillAnswers();
    ASSERT_TRUE(waitForDescriptors(descriptors));
    const std::size_t resident = fault::residentKiB(pid());
    for (int i = 0; i < 3; ++i) round();
    expectStillAnswers();
    EXPECT_TRUE(waitForDescriptors(descriptors))
        << fault::openDescriptors(pid()) << " descriptors, " << descriptors << " before";
    fault::expectResidentAtMost(fault::residentKiB(pid()), resident + fault::kMemoryToleranceKiB);
  }
};

TEST_F(FaultUpstream, ResetMidBodyClosesTheClientAfterWhatArrived) {
  UpstreamReply reply = UpstreamReply::text(200, std::string(1024 * 1024, 'r'), "video/mp2t");
  reply.resetAfter = 100 * 1024;
  upstream.on("/reset.ts", reply);
  std::size_t round = 0;
  expectNoGrowth([&] {
    ClientConnection client(proxy.port, getRequest(target("/reset.ts")));
    std::string got = client.read(SIZE_MAX);
    ++round;
    EXPECT_TRUE(client.closedByServer);
    EXPECT_EQ(got.rfind("HTTP/1.1 200 Status\r\n", 0), 0u) << got.substr(0, 200);
    EXPECT_LT(got.size(), 1024u * 1024) << "a cut body cannot arrive whole";
    EXPECT_TRUE(waitForCount("Upstream request failed after its status: error #56", round))
        << proxy.process.log();
  });
}

TEST_F(FaultUpstream, BodyShorterThanItsLengthEndsWithClose) {
  // With some body bytes the client has the head and sees the cut by the
  // length; without any it gets 502.
  UpstreamReply someBytes = UpstreamReply::text(200, std::string(1000, 's'), "video/mp2t");
  someBytes.head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 100000\r\n";
  someBytes.close = true;
  upstream.on("/short.ts", someBytes);
  UpstreamReply noBytes = someBytes;
  noBytes.body.clear();
  upstream.on("/empty.ts", noBytes);

  expectNoGrowth([&] {
    ClientConnection partial(proxy.port, getRequest(target("/short.ts")));
    std::string got = partial.read(SIZE_MAX);
    EXPECT_TRUE(partial.closedByServer);
    testsupport::Reply reply = testsupport::parseReply(got);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, std::string(1000, 's'));

    ClientConnection nothing(proxy.port, getRequest(target("/empty.ts")));
    EXPECT_EQ(testsupport::parseReply(nothing.read(SIZE_MAX)).statusLine,
              "HTTP/1.1 502 Bad Gateway");
    EXPECT_TRUE(nothing.closedByServer);
  });
  EXPECT_EQ(count("Upstream request failed after its status: error #18"), 10u);
}

TEST_F(FaultUpstream, StallAfterTheHeadBlocksNobodyElse) {
  UpstreamReply stalled = UpstreamReply::text(200, std::string(1000, 'x'), "video/mp2t");
  stalled.stallAfter = 0;
  upstream.on("/stalled.ts", stalled);
  std::size_t round = 0;
  expectNoGrowth([&] {
    ClientConnection client(proxy.port, getRequest(target("/stalled.ts")));
    ASSERT_TRUE(waitForCount("Client request: GET " + target("/stalled.ts"), round + 1));
    EXPECT_EQ(client.read(1, 300ms), "");
    EXPECT_FALSE(client.closedByServer);
    expectStillAnswers();
    // The waiting player gives up: its transfer goes, and so does the
    // connection to the upstream.
    client.close();
    ++round;
    EXPECT_TRUE(upstream.waitForAbandoned(round));
    EXPECT_TRUE(waitForCount("Aborting active upstream connection", round));
  });
  EXPECT_EQ(count("Aborting active upstream connection"), round);
}

TEST_F(FaultUpstream, EndlessChunkedBodyToASlowClientStaysBounded) {
  EndlessUpstream endless;
  const std::size_t before = fault::residentKiB(pid());
  ClientConnection client(proxy.port, getRequest("/" + endless.url("/endless.ts")));
  // The player reads 64 KiB every 20 ms, about 3 MiB/s, for two seconds.
  std::size_t peak = 0;
  for (int i = 0; i < 100; ++i) {
    client.read(client.received + 64 * 1024, 20ms);
    std::this_thread::sleep_for(20ms);
    peak = std::max(peak, fault::residentKiB(pid()));
  }
  EXPECT_GT(client.received, 1024u * 1024);
  EXPECT_FALSE(client.closedByServer);
  // What the upstream sent and the player did not read yet is held by the
  // proxy's queue and the socket buffers only.
  EXPECT_LT(endless.sent - client.received, 24u * 1024 * 1024);
  fault::expectResidentAtMost(peak, before + 8 * 1024);
  client.close();
  EXPECT_TRUE(proxy.process.waitForLog("Aborting active upstream connection"));
  EXPECT_TRUE(testsupport::eventually([&] { return endless.peerGone.load(); }))
      << "the upstream connection outlived its client";
  expectStillAnswers();
}

// An upstream window of 100,000 two-second segments.
std::string hugeWindow() {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < 100000; ++i) text += "#EXTINF:2.000,\nseg" + std::to_string(i) + ".ts\n";
  return text;
}

TEST_F(FaultUpstream, WindowOfAHundredThousandSegmentsIsTrimmedAndAnswered) {
  const std::string window = hugeWindow();
  upstream.otherwise([&window](const testsupport::ReceivedRequest&) {
    return UpstreamReply::text(200, window, "application/vnd.apple.mpegurl");
  });
  int start = 1000;
  expectNoGrowth([&] {
    // A new start each round: a new session, the whole window read again.
    const std::string query = "start_time=" + std::to_string(start++);
    testsupport::Reply reply = testsupport::parseReply(
        testsupport::get(proxy.port, target("/tv/timeshift.m3u8?" + query)));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 Status");
    EXPECT_EQ(reply.body.rfind("#EXTM3U", 0), 0u);
    // Trimmed to keep_time (900 s): the oldest segment kept is the 450th from the end.
    EXPECT_NE(reply.body.find("\nseg99550.ts\r\n"), std::string::npos) << reply.body.substr(0, 300);
    EXPECT_EQ(reply.body.find("\nseg99549.ts\r"), std::string::npos);
    EXPECT_TRUE(waitForCount("Done processing playlist, total segments = 450,", start - 1000));
  });
  EXPECT_EQ(count("Done processing playlist, total segments = 450,"), 5u);
}

}  // namespace

namespace {

// Sixteen players ask for sixteen channels in turn; every window is 16 MiB
// less a byte, and then the upstream sends nothing more. From the ninth on,
// each new session replaces the oldest, whose download could never be
// merged: it is aborted at once and its player gets 503, so no more windows
// are held than the proxy keeps sessions.
TEST_F(FaultUpstream, ReplacedSessionsHoldNoWindowDownload) {
  constexpr std::size_t kWindow = 16 * 1024 * 1024;
  constexpr int kChannels = 16;
  constexpr int kSessions = 8;  // the proxy's limit
  upstream.otherwise([](const testsupport::ReceivedRequest&) {
    UpstreamReply reply;
    reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kWindow) + "\r\n";
    reply.body = std::string(kWindow, '#');
    reply.stallAfter = kWindow - 1;
    return reply;
  });
  const std::size_t before = fault::residentKiB(pid());
  std::vector<std::unique_ptr<ClientConnection>> players;
  for (int channel = 0; channel < kChannels; ++channel) {
    players.push_back(std::make_unique<ClientConnection>(
        proxy.port, getRequest(target("/ch" + std::to_string(channel) +
                                      "/timeshift.m3u8?start_time=0"))));
    ASSERT_TRUE(testsupport::eventually(
        [&] { return upstream.bytesSent() >= (channel + 1) * (kWindow - 1); }))
        << "channel " << channel;
  }
  ASSERT_TRUE(waitForCount("Playlist not processed: its timeshift session was replaced",
                           kChannels - kSessions));
  const std::size_t after = fault::residentKiB(pid());
  std::cout << "RSS growth after " << kChannels << " channels: "
            << static_cast<long>(after) - static_cast<long>(before) << " KiB" << std::endl;
  // RSS growth: a window per session and the copies of one, not sixteen windows.
  fault::expectResidentAtMost(after, before + (kSessions + 2) * kWindow / 1024);

  for (int channel = 0; channel < kChannels - kSessions; ++channel) {
    EXPECT_EQ(testsupport::parseReply(players[channel]->read(1000)).statusLine,
              "HTTP/1.1 503 Service Unavailable")
        << "channel " << channel;
  }
  EXPECT_TRUE(upstream.waitForAbandoned(kChannels - kSessions));
  expectStillAnswers();
}

}  // namespace
