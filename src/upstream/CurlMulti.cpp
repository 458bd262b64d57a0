#include "upstream/CurlMulti.h"

#include <vector>

#include "upstream/CurlEasy.h"

CurlMulti::CurlMulti() : share(curl_share_init()), multi(curl_multi_init()) {
  // Single-threaded: the share handle needs no lock callbacks.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  boundIdleConnections();
}

CurlMulti::~CurlMulti() {
  for (const auto& entry : handles) detach(entry.first);
  curl_multi_cleanup(multi);
  curl_share_cleanup(share);
  handles.clear();
}

void CurlMulti::add(CurlEasy* transfer) {
  // The table entry first: if it cannot be made, nothing has been added.
  handles[transfer->handle] = transfer;
  curl_easy_setopt(transfer->handle, CURLOPT_SHARE, share);
  curl_multi_add_handle(multi, transfer->handle);
  boundIdleConnections();
}

void CurlMulti::remove(CURL* easy) {
  detach(easy);
  handles.erase(easy);
  boundIdleConnections();
}

void CurlMulti::boundIdleConnections() {
  // libcurl's bound counts every cached connection, those in use included:
  // when a finished transfer hands its connection back to a cache holding
  // more, the oldest idle one is closed. Each added transfer holds at most
  // one connection (HTTP/1.1), and the one handing back is still added
  // then, so the others hold at most size - 1 and this leaves at most
  // kMaxIdleConnections idle. Transfers that finish in the same
  // curl_multi_perform call are all still added while each hands back:
  // then up to one more idle connection per further one stays, until a
  // later transfer takes it.
  long bound = static_cast<long>(handles.size()) + kMaxIdleConnections - 1;
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, bound);
}

void CurlMulti::detach(CURL* easy) {
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
}

int CurlMulti::wait(pollfd* fds, nfds_t count, int timeoutMs) {
  // curl_multi_wait polls libcurl's sockets and ours together and reports
  // the events of ours back in revents.
  thread_local std::vector<curl_waitfd> extra;
  extra.resize(count);
  for (nfds_t i = 0; i < count; ++i) {
    extra[i].fd = fds[i].fd;
    extra[i].events = fds[i].events;
    extra[i].revents = 0;
  }
  int ready = 0;
  if (curl_multi_wait(multi, extra.data(), static_cast<unsigned>(count), timeoutMs, &ready) !=
      CURLM_OK) {
    return -1;
  }
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = extra[i].revents;
  return ready;
}
