/*
 * Runs a real nginx as a child process that serves files from a temporary directory over HTTP and
 * HTTPS on loopback. The constructor lays out the files, makes a self-signed certificate, writes
 * the configuration and returns once both ports accept connections. A client started behind
 * trustingPrefix() sees a CA bundle that includes this certificate.
 */
#include "NginxUpstream.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "HttpClient.h"
#include "Patience.h"
#include "ServerProcess.h"

namespace testsupport {

namespace {

// Used in two ways: makeCertificate() copies the anchors from it, and trustingPrefix() mounts the
// extended bundle over it.
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

}  // namespace

NginxUpstream::NginxUpstream(const std::vector<std::pair<std::string, std::size_t>>& files,
                             const std::string& httpSettings)
    : httpPort(freePort()), httpsPort(freePort()) {
  std::filesystem::create_directories(dir.path("www"));
  std::filesystem::create_directories(dir.path("temp"));
  dir.write("www/small.txt", "small\n");
  for (const auto& [name, size] : files) {
    std::ofstream(dir.path("www/" + name)).close();
    // Growing an empty file writes no data, so even very large files are made quickly and take
    // hardly any disk space.
    std::filesystem::resize_file(dir.path("www/" + name), size);  // sparse: zero bytes
  }
  makeCertificate();
  start(httpSettings);
}

NginxUpstream::~NginxUpstream() {
  if (nginx) nginx->stop(SIGQUIT, std::chrono::seconds(5));
}

std::string NginxUpstream::httpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort) + path;
}

std::string NginxUpstream::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort) + path;
}

// The caller appends its command to these words. sh takes the bundle's path as $0 and the appended
// words as "$@". The mount is made in a private mount namespace, so other processes keep the
// system's bundle, and exec lets the command replace the shell, so signals sent to the process
// reach it directly.
std::vector<std::string> NginxUpstream::trustingPrefix() const {
  return {"unshare", "--mount", "--propagation", "private", "sh", "-c",
          std::string("mount --bind \"$0\" ") + kSystemBundle + " && exec \"$@\"", caBundle()};
}

void NginxUpstream::makeCertificate() {
  std::string report;
  // The URLs name an IP address, so the certificate needs it as an IP entry in subjectAltName.
  // "-nodes" leaves the key without a passphrase, which nginx would otherwise ask for at start.
  if (!runToEnd({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir.path("key.pem"), "-out",
                 dir.path("cert.pem")},
                std::chrono::seconds(30), &report)) {
    throw std::runtime_error("openssl: " + report);
  }
  // The real bundle too, so that the proxy loads as many anchors as it does
  // in service.
  std::ifstream system(kSystemBundle);
  std::ofstream bundle(caBundle());
  bundle << system.rdbuf() << dir.read("cert.pem");
}

void NginxUpstream::start(const std::string& httpSettings) {
  const std::string temp = dir.path("temp");
  // With the daemon and the master process off, nginx stays a single foreground process, so its
  // exit status and the stop signal concern the server itself. The temp paths lie in the test's
  // directory, so the system's own need not be writable. httpSettings lands at http level, before
  // the server block, and must consist of complete directives.
  dir.write("nginx.conf",
            "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            "pid " + dir.path("nginx.pid") + ";\nerror_log " + dir.path("error.log") + ";\n"
            "events { worker_connections 256; }\n"
            "http {\n  access_log off;\n"
            "  client_body_temp_path " + temp + ";\n  proxy_temp_path " + temp + ";\n"
            "  fastcgi_temp_path " + temp + ";\n  uwsgi_temp_path " + temp + ";\n"
            "  scgi_temp_path " + temp + ";\n"
            "  types { text/plain txt; text/html html; application/octet-stream bin;\n"
            "          application/vnd.apple.mpegurl m3u8; video/mp2t ts;\n"
            "          video/mp4 mp4 m4s; }\n" +
            httpSettings +
            "  server {\n"
            "    listen 127.0.0.1:" + std::to_string(httpPort) + ";\n"
            "    listen 127.0.0.1:" + std::to_string(httpsPort) + " ssl http2;\n"
            "    ssl_certificate " + dir.path("cert.pem") + ";\n"
            "    ssl_certificate_key " + dir.path("key.pem") + ";\n"
            "    root " + dir.path("www") + ";\n  }\n}\n");
  // /usr/sbin is often missing from the PATH of ordinary users, so it is tried first.
  const std::string binary =
      std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
  nginx = std::make_unique<ChildProcess>(std::vector<std::string>{
      binary, "-p", dir.root, "-e", dir.path("error.log"), "-c", dir.path("nginx.conf")});
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!canConnect(httpPort) || !canConnect(httpsPort)) {
    // The exit status is checked in each round so that a rejected configuration fails at once,
    // with nginx's own messages, instead of using up the whole wait.
    if (nginx->exitStatus() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nginx did not start:\n" + nginx->errors() + dir.read("error.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string NginxUpstream::read(const std::string& name) const { return dir.read("www/" + name); }

}  // namespace testsupport
