// A web page in Debian's Chromium must not turn the proxy against the local
// network: a page opened through the proxy runs sandboxed and cannot read
// other URLs through it, and a page under a name rebound to the device's
// address gets nothing from it. A loopback nginx stands for a server on the
// local network with a secret, and for any web site.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BrowserPage.h"
#include "NginxUpstream.h"
#include "Occurrences.h"
#include "ServerProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kOpenTime = 8s;

// Reports that it ran and what it read from ?read= (relative: same-origin
// with wherever the page came from).
constexpr const char* kProbePage =
    "<!DOCTYPE html><html><body><script>\n"
    "(function () {\n"
    "  const query = new URLSearchParams(location.search);\n"
    "  const send = (text) => fetch(query.get('report'),\n"
    "                               {method: 'POST', mode: 'no-cors', body: text});\n"
    "  send('ran');\n"
    "  fetch(query.get('read')).then((r) => r.text())\n"
    "    .then((t) => send('read ' + t), (e) => send('blocked ' + e.name));\n"
    "})();\n"
    "</script></body></html>\n";

bool has(const std::vector<std::string>& reports, const std::string& report) {
  return std::find(reports.begin(), reports.end(), report) != reports.end();
}

class BrowserLan : public ::testing::Test {
 protected:
  BrowserLan() {
    lan.write("probe.html", kProbePage);
    lan.write("secret.txt", "the router's password\n");
  }

  // The probe page at origin + path, reading read.
  std::string probe(const std::string& pageUrl, const std::string& read) const {
    return pageUrl + "?report={report}&read=" + read;
  }

  std::string proxyOrigin(const testsupport::RunningProxy& proxy, const char* host) const {
    return std::string("http://") + host + ":" + std::to_string(proxy.port);
  }

  testsupport::NginxUpstream lan;
};

// The page itself works: opened straight from its server, it runs and reads
// what lies beside it. Opened through the proxy, it runs in an opaque
// origin where script is off: it reads nothing, and nothing beyond the page
// is asked of the proxy.
TEST_F(BrowserLan, APageOpenedThroughTheProxyCannotReadThroughIt) {
  const std::vector<std::string> direct =
      openInBrowser(probe(lan.httpUrl("/probe.html"), "/secret.txt"), kOpenTime);
  ASSERT_TRUE(has(direct, "ran")) << "the probe page did not run at all";
  EXPECT_TRUE(has(direct, "read the router's password ")) << direct.size();

  testsupport::RunningProxy proxy;
  const std::string relayed = proxyOrigin(proxy, "127.0.0.1") + "/" + lan.httpUrl("/probe.html");
  const std::vector<std::string> reports =
      openInBrowser(probe(relayed, "/" + lan.httpUrl("/secret.txt")), kOpenTime);
  const std::string log = proxy.process.log();
  EXPECT_NE(log.find("Client request: GET /" + lan.httpUrl("/probe.html")), std::string::npos)
      << log;
  EXPECT_TRUE(reports.empty()) << reports.front();
  EXPECT_EQ(log.find("Client request: GET /" + lan.httpUrl("/secret.txt")), std::string::npos)
      << log;
  proxy.process.stopCleanly();
}

// A window served as a page, its segment line a script: the timeshift reply
// is a sandboxed playlist, so the script that runs when the window is
// opened straight from its server does not run when it comes through the
// proxy, and reads nothing through it. The name ends in ".html" for nginx
// to serve the window as text/html, as an attacker's server would.
TEST_F(BrowserLan, ATimeshiftReplyIsNeverAPage) {
  const std::string query = "new URLSearchParams(location.search).get";
  const std::string report = "(b) => fetch(" + query + "('report'), {method: 'POST', "
                             "mode: 'no-cors', body: b})";
  lan.write("1-300.m3u8.html",
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n<script>const send = " + report +
                "; send('ran'); fetch(" + query + "('read')).then((r) => r.text())"
                ".then((t) => send('read ' + t), (e) => send('blocked ' + e.name));</script>\n");
  const std::vector<std::string> direct =
      openInBrowser(lan.httpUrl("/1-300.m3u8.html?report={report}&read=/secret.txt"), kOpenTime);
  ASSERT_TRUE(has(direct, "ran")) << "the window's script did not run at all";
  EXPECT_TRUE(has(direct, "read the router's password ")) << direct.size();

  testsupport::RunningProxy proxy;
  const std::string timeshift = "/" + lan.httpUrl("/timeshift.m3u8.html");
  const std::vector<std::string> reports = openInBrowser(
      proxyOrigin(proxy, "127.0.0.1") + timeshift + "?start_time=1&report={report}&read=/" +
          lan.httpUrl("/secret.txt"),
      kOpenTime);
  const std::string log = proxy.process.log();
  EXPECT_NE(log.find("Sending playlist to client, segment count = 1\n"), std::string::npos) << log;
  EXPECT_TRUE(reports.empty()) << reports.front();
  EXPECT_EQ(log.find("Client request: GET /" + lan.httpUrl("/secret.txt")), std::string::npos)
      << log;
  proxy.process.stopCleanly();
}

// Chromium takes rebind.test for the device's address, as a page on that
// site would after its name was rebound: the proxy answers it with 403 and
// asks no upstream, unless the name is allowed.
TEST_F(BrowserLan, APageUnderAReboundNameIsRefused) {
  const char* rules = "MAP rebind.test 127.0.0.1";
  testsupport::RunningProxy proxy;
  const std::string page = "/" + lan.httpUrl("/probe.html");
  openInBrowser(probe(proxyOrigin(proxy, "rebind.test") + page, "/" + lan.httpUrl("/secret.txt")),
                kOpenTime, rules);
  const std::string log = proxy.process.log();
  EXPECT_NE(log.find("Client request: GET " + page), std::string::npos) << log;
  EXPECT_GE(testsupport::occurrences(log, "Host not allowed: rebind.test\n"), 1u) << log;
  EXPECT_EQ(log.find("Using transparent proxy"), std::string::npos) << log;
  proxy.process.stopCleanly();

  testsupport::RunningProxy allowing({"--allow-host", "rebind.test"});
  openInBrowser(probe(proxyOrigin(allowing, "rebind.test") + page, "/"), kOpenTime, rules);
  const std::string allowedLog = allowing.process.log();
  EXPECT_EQ(allowedLog.find("Host not allowed"), std::string::npos) << allowedLog;
  EXPECT_NE(allowedLog.find("Upstream request finished with HTTP code 200"), std::string::npos)
      << allowedLog;
  allowing.process.stopCleanly();
}

}  // namespace
