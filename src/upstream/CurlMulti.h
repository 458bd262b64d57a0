// Owner of the libcurl multi handle, of the share handle its transfers use,
// and of the table of running easy handles.
#pragma once

#include <curl/curl.h>
#include <poll.h>

#include <map>

class CurlEasy;

class CurlMulti {
 public:
  // The multi handle keeps at most kMaxIdleConnections idle upstream
  // connections for reuse, besides those the running transfers hold; the
  // share handle holds TLS sessions and resolved names for every transfer.
  static constexpr long kMaxIdleConnections = 8;

  CurlMulti();
  // Detaches every easy handle still listed, then cleans the multi handle
  // (closing the kept connections) and the share handle up.
  // The transfer objects themselves are not destroyed here.
  virtual ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Adds the transfer's handle to the multi handle and to handles, attaches
  // it to the share handle and makes room in the cache for its connection.
  void add(CurlEasy* transfer);
  // Removes the handle from the multi handle and from handles, and detaches
  // it from the share handle, which may then go before the easy handle; the
  // cache shrinks by the connection the transfer held.
  void remove(CURL* easy);

  // Waits like poll(2) on fds and on libcurl's own sockets at once, so the
  // main loop wakes as soon as either side is ready.
  int wait(pollfd* fds, nfds_t count, int timeoutMs);

  CURLSH* share;
  CURLM* multi;
  std::map<CURL*, CurlEasy*> handles;

 private:
  void detach(CURL* easy);
  void boundIdleConnections();
};
