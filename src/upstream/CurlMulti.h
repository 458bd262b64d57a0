// Owner of the libcurl multi handle, of the share handle its transfers use,
// and of the table of running easy handles. libcurl is driven socket by
// socket: it names the sockets it waits on and when it next needs a turn,
// the caller's wait watches them, and act() hands it what became ready.
#pragma once

#include <curl/curl.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class CurlEasy;

class CurlMulti {
 public:
  // The multi handle keeps at most kMaxIdleConnections idle upstream
  // connections for reuse, besides those the running transfers hold; the
  // share handle holds TLS sessions and resolved names for every transfer.
  // As many as a burst of players asks for at once, so that the next burst
  // finds them again.
  static constexpr long kMaxIdleConnections = 64;

  using Clock = std::chrono::steady_clock;
  // libcurl closes a cached connection older than this only when a new
  // transfer looks for one; once no transfer has run for this long the
  // cache is emptied here, so an idle device holds no upstream connection.
  static constexpr std::chrono::seconds kMaxIdleTime{60};

  // Waits like poll(2); the main loop's lets signals in during the wait.
  using PollFunction = std::function<int(pollfd* fds, nfds_t count, int timeoutMs)>;
  // Called for each transfer that has finished, once its handle's message
  // has been read; it is expected to remove the handle.
  using FinishedFunction = std::function<void(CURL* easy, CURLcode result)>;

  explicit CurlMulti(Clock::duration maxIdleTime = kMaxIdleTime);
  // Detaches every easy handle still listed, then cleans the multi handle
  // (closing the kept connections) and the share handle up.
  // The transfer objects themselves are not destroyed here.
  virtual ~CurlMulti();
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  // Adds the transfer to handles, attaches it to the share handle and makes
  // room in the cache for its connection. Its handle joins the multi handle
  // in the next act(), after the ready sockets: transfers finishing there
  // hand their connections back before it looks for one.
  void add(CurlEasy* transfer);
  // Removes the handle from the multi handle and from handles, and detaches
  // it from the share handle, which may then go before the easy handle; the
  // cache shrinks by the connection the transfer held.
  void remove(CURL* easy);

  // Waits like poll(2) on fds and on libcurl's sockets at once, no longer
  // than libcurl's next turn is due, so the caller wakes as soon as either
  // side is ready. The revents of fds are filled in; what libcurl's sockets
  // reported is kept for act().
  int wait(pollfd* fds, nfds_t count, int timeoutMs, const PollFunction& poll = {});

  // Lets libcurl act on each socket the last wait found ready, then on its
  // timers when they are due. After each action the finished transfers are
  // handed to finished, so a connection handed back meets a cache bound
  // that no longer counts the transfers removed before it. Then closes the
  // cached connections when no transfer has run for maxIdleTime.
  void act(const FinishedFunction& finished);

  CURLSH* share;
  CURLM* multi;
  std::map<CURL*, CurlEasy*> handles;

 private:
  static int socketCallback(CURL* easy, curl_socket_t socket, int what, void* user,
                            void* socketData);
  static int timerCallback(CURLM* multi, long timeoutMs, void* user);
  // Milliseconds until libcurl's next turn is due (0: now), or -1 when it
  // waits for its sockets alone.
  int msUntilDue(Clock::time_point now) const;
  void runAction(curl_socket_t socket, int eventMask, const FinishedFunction& finished);
  void completeFinished(const FinishedFunction& finished);
  void detach(CURL* easy);
  void boundIdleConnections();
  void addWaitingHandles();
  void configure();
  void closeIdleConnectionsWhenUnused(Clock::time_point now);

  // The sockets libcurl waits on, with the poll(2) events it waits for.
  std::map<curl_socket_t, short> watched;
  // What the last wait found on them, as libcurl's CURL_CSELECT_* bits.
  std::vector<std::pair<curl_socket_t, int>> ready;
  std::optional<Clock::time_point> due;
  // Handles added since the last act(), not yet in the multi handle.
  std::vector<CURL*> waiting;
  const Clock::duration maxIdleTime;
  // When the last transfer left, while the cache may still hold connections.
  std::optional<Clock::time_point> unusedSince;
};
