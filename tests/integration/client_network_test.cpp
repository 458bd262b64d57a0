// Clients on the network, end to end: curl in a network namespace of the
// test's own reaches the proxy over a veth pair from a private address. Who
// may be a client, and that such a client never reaches the device's own
// loopback, however the upstream URL leads there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeUpstream.h"
#include "HttpClient.h"
#include "NetworkNamespace.h"
#include "ServerProcess.h"

namespace {

using testsupport::NetworkNamespace;
using testsupport::UpstreamReply;

class ClientNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = NetworkNamespace::unavailable()) GTEST_SKIP() << *why;
    network.emplace();
  }

  // hlsgate on every address of both families, as a gateway runs it.
  void startProxy(std::vector<std::string> extraArgs = {}) {
    port = testsupport::freePort();
    std::vector<std::string> args{"--listen", "[::]:" + std::to_string(port)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    proxy.emplace(args);
    ASSERT_TRUE(testsupport::eventually([this] { return testsupport::canConnect(port); }));
  }
  // The proxy's URL for target as the client in the namespace names it.
  std::string fromNetwork(const std::string& target, bool v6 = false) const {
    const std::string host = v6 ? "[" + network->hostV6 + "]" : network->hostV4;
    return "http://" + host + ":" + std::to_string(port) + target;
  }
  int statusFromLoopback(const std::string& target) const {
    return std::stoi(testsupport::parseReply(testsupport::get(port, target))
                         .statusLine.substr(9, 3));
  }

  std::optional<NetworkNamespace> network;
  int port = 0;
  std::optional<testsupport::ServerProcess> proxy;
};

TEST_F(ClientNetwork, ByDefaultTheHomeNetworksAreServed) {
  startProxy();
  // Private addresses of both families; the IPv4 client arrives mapped on
  // the IPv6 socket and is judged as IPv4.
  EXPECT_EQ(network->get(fromNetwork("/index.html")), 404);
  EXPECT_EQ(network->get(fromNetwork("/index.html", true)), 404);
  EXPECT_EQ(proxy->log().find("Client not allowed"), std::string::npos) << proxy->log();
}

TEST_F(ClientNetwork, WithAllowClientOnlyLoopbackAndTheListedNetworksAreServed) {
  testsupport::FakeUpstream upstream(network->hostV4);  // on the network, not on loopback
  upstream.on("/a.ts", UpstreamReply::text(200, "segment"));
  struct Case {
    std::vector<std::string> allowed;
    bool v4Served;
    bool v6Served;
  } cases[] = {
      {{"--allow-client", "192.168.250.0/24"}, false, false},
      {{"--allow-client", "::ffff:10.0.0.0/104"}, true, false},
      {{"--allow-client", "10.0.0.0/8", "--allow-client", "fd68:6c73::/32"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed[1]);
    startProxy(c.allowed);
    std::string body;
    const int v4 = network->get(fromNetwork("/" + upstream.url("/a.ts")), &body);
    EXPECT_EQ(v4, c.v4Served ? 200 : 403);
    EXPECT_EQ(body, c.v4Served ? "segment" : "");
    EXPECT_EQ(network->get(fromNetwork("/index.html", true)), c.v6Served ? 404 : 403);
    EXPECT_EQ(statusFromLoopback("/index.html"), 404);
    const std::string log = proxy->log();
    EXPECT_EQ(log.find("Client not allowed: " + network->insideV4 + "\n") != std::string::npos,
              !c.v4Served)
        << log;
    EXPECT_EQ(log.find("Client not allowed: " + network->insideV6 + "\n") != std::string::npos,
              !c.v6Served)
        << log;
    proxy->stopCleanly();
  }
  // Refused clients cost no upstream request.
  EXPECT_EQ(upstream.requestCount(), 2u);
}

TEST_F(ClientNetwork, ANetworkClientNeverReachesTheDevicesLoopback) {
  testsupport::FakeUpstream device;  // a service of the device, on loopback only
  device.on("/secret", UpstreamReply::text(200, "admin page"));
  device.on("/x/timeshift.m3u8", UpstreamReply::text(200, "#EXTM3U\n#EXTINF:2,\ns.ts\n"));
  // A server on the network that sends its clients to the device's loopback.
  testsupport::FakeUpstream lan(network->hostV4);
  lan.on("/to-loopback", UpstreamReply::redirect(device.url("/secret")));
  lan.on("/to-localhost", UpstreamReply::redirect("http://localhost:" +
                                                  std::to_string(device.port()) + "/secret"));
  lan.on("/video.ts", UpstreamReply::text(200, "video"));
  startProxy();

  // The device's own player is served, and leaves a connection to the
  // service in libcurl's cache.
  EXPECT_EQ(statusFromLoopback("/" + device.url("/secret")), 200);
  ASSERT_EQ(device.requestCount(), 1u);

  const std::string devicePort = std::to_string(device.port());
  for (const std::string& upstreamUrl :
       {device.url("/secret"), "http://localhost:" + devicePort + "/secret",
        "http://[::1]:" + devicePort + "/secret", "http://0.0.0.0:" + devicePort + "/secret",
        "http://[::ffff:127.0.0.1]:" + devicePort + "/secret", lan.url("/to-loopback"),
        lan.url("/to-localhost"), device.url("/x/timeshift.m3u8") + "?start_time=1"}) {
    SCOPED_TRACE(upstreamUrl);
    for (bool v6 : {false, true}) {
      std::string body;
      EXPECT_EQ(network->get(fromNetwork("/" + upstreamUrl, v6), &body), 403);
      EXPECT_EQ(body, "");
    }
  }
  EXPECT_EQ(device.requestCount(), 1u);
  // Not even a connection was opened to it: the one there is, the player's.
  EXPECT_EQ(device.connectionCount(), 1u);
  EXPECT_NE(proxy->log().find("Upstream address not allowed for a network client: 127.0.0.1\n"),
            std::string::npos);
  // What is on the network is served to the network as before.
  std::string body;
  EXPECT_EQ(network->get(fromNetwork("/" + lan.url("/video.ts")), &body), 200);
  EXPECT_EQ(body, "video");
  // And the device's player still reaches its own services.
  EXPECT_EQ(statusFromLoopback("/" + device.url("/secret")), 200);
  EXPECT_EQ(statusFromLoopback("/" + lan.url("/to-loopback")), 200);
}

}  // namespace
