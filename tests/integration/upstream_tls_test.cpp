// Upstreams as CDNs run them: nginx with TLS offering HTTP/2, and plain
// HTTP/1.1. The player speaks HTTP/1.1 to the proxy and must get an HTTP/1.1
// reply.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "NginxUpstream.h"
#include "fault_support.h"

namespace {

using testsupport::NginxUpstream;
using testsupport::parseReply;
using testsupport::RunningProxy;

class TlsUpstream : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the private mount namespace needs root";
    nginx = std::make_unique<NginxUpstream>();
  }

  // The proxy, trusting the test certificate, with extra words before it.
  std::unique_ptr<RunningProxy> startProxy(const std::vector<std::string>& more = {}) {
    std::vector<std::string> prefix = nginx->trustingPrefix();
    prefix.insert(prefix.end(), more.begin(), more.end());
    return std::make_unique<RunningProxy>(std::vector<std::string>{}, prefix);
  }

  std::unique_ptr<NginxUpstream> nginx;
};

TEST_F(TlsUpstream, ThePlayerGetsAnHttp11Reply) {
  auto proxy = startProxy();
  for (const std::string& url : {nginx->httpsUrl("/small.txt"), nginx->httpUrl("/small.txt")}) {
    testsupport::Reply reply = parseReply(testsupport::get(proxy->port, "/" + url));
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK") << url;
    EXPECT_NE(reply.head.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << reply.head;
    EXPECT_EQ(reply.body, "small\n") << url;
  }
  proxy->process.stopCleanly();
}

}  // namespace
