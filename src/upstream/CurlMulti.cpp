#include "upstream/CurlMulti.h"

#include "upstream/CurlEasy.h"

CurlMulti::CurlMulti(Clock::duration maxIdleTime)
    : share(curl_share_init()), multi(curl_multi_init()), maxIdleTime(maxIdleTime) {
  // Single-threaded: the share handle needs no lock callbacks.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  configure();
}

void CurlMulti::configure() {
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, socketCallback);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, timerCallback);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  boundIdleConnections();
}

CurlMulti::~CurlMulti() {
  for (const auto& entry : handles) detach(entry.first);
  curl_multi_cleanup(multi);
  curl_share_cleanup(share);
  handles.clear();
}

void CurlMulti::add(CurlEasy* transfer) {
  // Room and the table entry first: if they cannot be made, nothing has been
  // added.
  waiting.reserve(waiting.size() + 1);
  handles[transfer->handle] = transfer;
  unusedSince.reset();
  curl_easy_setopt(transfer->handle, CURLOPT_SHARE, share);
  waiting.push_back(transfer->handle);
  boundIdleConnections();
}

void CurlMulti::addWaitingHandles() {
  // libcurl runs every transfer whose timer has expired in any action, in the
  // order the timers expired: a handle added before the ready sockets are
  // acted on would look for a connection before the transfers finishing
  // there hand theirs back.
  for (CURL* easy : waiting) curl_multi_add_handle(multi, easy);
  waiting.clear();
}

void CurlMulti::remove(CURL* easy) {
  for (auto at = waiting.begin(); at != waiting.end(); ++at) {
    if (*at == easy) {
      waiting.erase(at);
      break;
    }
  }
  detach(easy);
  handles.erase(easy);
  boundIdleConnections();
  if (handles.empty()) unusedSince = Clock::now();
}

void CurlMulti::closeIdleConnectionsWhenUnused(Clock::time_point now) {
  if (!unusedSince || now - *unusedSince < maxIdleTime) return;
  // The shared names and TLS sessions stay; the connections go with the
  // multi handle, which no transfer uses now.
  curl_multi_cleanup(multi);
  watched.clear();
  ready.clear();
  due.reset();
  unusedSince.reset();
  multi = curl_multi_init();
  configure();
}

void CurlMulti::boundIdleConnections() {
  // libcurl's bound counts every cached connection, those in use included:
  // when a finished transfer hands its connection back to a cache holding
  // more, the oldest idle one is closed. Each added transfer holds at most
  // one connection (HTTP/1.1), and the one handing back is still added
  // then, so the others hold at most size - 1 and this leaves at most
  // kMaxIdleConnections idle. Finished transfers are removed after each
  // socket's action, before the next one hands a connection back.
  long bound = static_cast<long>(handles.size()) + kMaxIdleConnections - 1;
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, bound);
}

void CurlMulti::detach(CURL* easy) {
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
}

int CurlMulti::socketCallback(CURL*, curl_socket_t socket, int what, void* user, void*) {
  auto* self = static_cast<CurlMulti*>(user);
  if (what == CURL_POLL_REMOVE) {
    self->watched.erase(socket);
    return 0;
  }
  short events = 0;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= POLLIN;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= POLLOUT;
  self->watched[socket] = events;
  return 0;
}

int CurlMulti::timerCallback(CURLM*, long timeoutMs, void* user) {
  auto* self = static_cast<CurlMulti*>(user);
  if (timeoutMs < 0) {
    self->due.reset();
  } else {
    self->due = Clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  return 0;
}

int CurlMulti::msUntilDue(Clock::time_point now) const {
  if (!waiting.empty()) return 0;
  if (!due) return -1;
  if (*due <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*due - now).count());
}

int CurlMulti::wait(pollfd* fds, nfds_t count, int timeoutMs, const PollFunction& poll) {
  thread_local std::vector<pollfd> all;
  all.assign(fds, fds + count);
  for (const auto& entry : watched) all.push_back(pollfd{entry.first, entry.second, 0});
  const int untilDue = msUntilDue(Clock::now());
  if (untilDue >= 0 && (timeoutMs < 0 || untilDue < timeoutMs)) timeoutMs = untilDue;
  const int result =
      poll ? poll(all.data(), all.size(), timeoutMs) : ::poll(all.data(), all.size(), timeoutMs);
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  ready.clear();
  for (std::size_t i = count; i < all.size(); ++i) {
    const short revents = all[i].revents;
    if (revents == 0) continue;
    int mask = 0;
    if (revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
    if (revents & POLLOUT) mask |= CURL_CSELECT_OUT;
    if (revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
    ready.emplace_back(all[i].fd, mask);
  }
  return result;
}

void CurlMulti::act(const FinishedFunction& finished) {
  // Completions may add and remove transfers, but only a wait refills ready.
  for (const auto& [socket, mask] : ready) runAction(socket, mask, finished);
  ready.clear();
  addWaitingHandles();
  if (msUntilDue(Clock::now()) == 0) {
    due.reset();  // the action sets the next one
    runAction(CURL_SOCKET_TIMEOUT, 0, finished);
  }
  // Messages queued by other means (a handle driven directly) still count.
  completeFinished(finished);
  closeIdleConnectionsWhenUnused(Clock::now());
}

void CurlMulti::runAction(curl_socket_t socket, int eventMask, const FinishedFunction& finished) {
  int running = 0;
  curl_multi_socket_action(multi, socket, eventMask, &running);
  completeFinished(finished);
}

void CurlMulti::completeFinished(const FinishedFunction& finished) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message lives in libcurl's queue only until its handle is removed.
    CURL* easy = message->easy_handle;
    CURLcode result = message->data.result;
    finished(easy, result);
  }
}
