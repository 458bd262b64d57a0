// Debian's nginx on loopback as an upstream the way CDNs serve: one port with
// plain HTTP/1.1, one with TLS offering HTTP/2, under a self-signed
// certificate for 127.0.0.1 made for the test.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace testsupport {

class NginxUpstream {
 public:
  // Serves the files named (path, size) as zero bytes plus small.txt
  // ("small\n"). httpSettings are further directives of the http block (a
  // CDN's compression or caching habits). Throws std::runtime_error when
  // nginx or openssl fail.
  explicit NginxUpstream(const std::vector<std::pair<std::string, std::size_t>>& files = {},
                         const std::string& httpSettings = "");
  ~NginxUpstream();
  NginxUpstream(const NginxUpstream&) = delete;
  NginxUpstream& operator=(const NginxUpstream&) = delete;

  // The habits of CDNs that serve archives: playlists compressed whenever
  // the client asks (however short), and every file cacheable for a day.
  static std::string cdnSettings() {
    return "  gzip on;\n  gzip_types application/vnd.apple.mpegurl;\n  gzip_min_length 0;\n"
           "  expires 1d;\n  add_header Cache-Control public;\n";
  }

  // Where the file served as "/" + name lies; files added later are served too.
  std::string servedFile(const std::string& name) const { return dir.path("www/" + name); }
  std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const {
    dir.write("www/" + name, content);
  }

  std::string httpUrl(const std::string& path) const;
  std::string httpsUrl(const std::string& path) const;

  // The system's CA bundle with the test certificate added.
  std::string caBundle() const { return dir.path("ca-bundle.crt"); }
  // Runs the command after it in a private mount namespace in which the
  // system CA bundle is caBundle(): the proxy trusts the test certificate
  // with no setting of its own. Needs root.
  std::vector<std::string> trustingPrefix() const;

 private:
  void makeCertificate();
  void start(const std::string& httpSettings);

  TempDir dir;
  int httpPort = 0;
  int httpsPort = 0;
  std::unique_ptr<ChildProcess> nginx;
};

}  // namespace testsupport
