// A network namespace of the test's own, joined to the test's namespace by a
// veth pair, so that a client can reach the proxy from an address that is
// not loopback. It needs root and `ip netns`; the namespace and the pair are
// removed with the object, also when a test fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class NetworkNamespace {
 public:
  // Why this machine cannot make one (not root, no `ip netns`); nothing
  // when it can.
  static std::optional<std::string> unavailable();

  // Private addresses of this test process's own: a /30 of 10/8 and a /64
  // of fd00::/8, both taken from the process ID, so that tests running at
  // the same time never share a network. IPv4 is point-to-point: each
  // side's network is its own address alone.
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Runs argv inside the namespace, at most 30 s; its standard output, and
  // its exit status in *status.
  std::string run(const std::vector<std::string>& argv, int* status = nullptr) const;

  // A GET with curl from inside: the status code, and the body in *body.
  int get(const std::string& url, std::string* body = nullptr) const;

  std::string name;
  std::string hostV4, insideV4;  // addresses without prefix
  std::string hostV6, insideV6;

 private:
  std::string hostLink;
  void remove();
};

}  // namespace testsupport
