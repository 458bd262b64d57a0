// Owner of the libcurl multi handle and of the table of running easy handles.
#pragma once

#include <curl/curl.h>
#include <poll.h>

#include <map>

class CurlEasy;

class CurlMulti {
 public:
  CurlMulti();
  // Detaches every easy handle still listed, then cleans the multi handle up.
  // The transfer objects themselves are not destroyed here.
  virtual ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Adds the transfer's handle to the multi handle and to handles.
  void add(CurlEasy* transfer);
  // Removes the handle from the multi handle and from handles.
  void remove(CURL* easy);

  // Waits like poll(2) on fds and on libcurl's own sockets at once, so the
  // main loop wakes as soon as either side is ready.
  int wait(pollfd* fds, nfds_t count, int timeoutMs);

  CURLM* multi;
  std::map<CURL*, CurlEasy*> handles;
};
