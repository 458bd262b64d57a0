// A session's running window download and the players waiting for it.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "http/ProxyRequest.h"

class CurlEasy;

namespace net {
class Connection;
}

// At most one window download runs per session. Every playlist request that
// needs a window while it runs waits for it, each until its own deadline;
// the download is not tied to any of them and goes on when they go away or
// are answered without it.
class WindowInProgress {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  bool running() const { return download != nullptr; }
  // The transfers own the download; it is only named here, to abort it.
  CurlEasy* transfer() const { return download; }

  // download starts for player's request, answered by answerBy at the latest.
  void start(CurlEasy* transfer, const ProxyRequest& player, Deadline answerBy);
  // Another player waits for the running download.
  void addPlayer(const ProxyRequest& player, Deadline answerBy);
  // The player of client stops waiting (its connection closes); returns
  // whether it was waiting.
  bool dropPlayer(const net::Connection* client);
  // The players whose deadline has come by now; they wait no more.
  std::vector<ProxyRequest> takeOverdue(Deadline now);
  // The earliest deadline of a waiting player, if any waits.
  std::optional<Deadline> nextDeadline() const;
  // The download has ended (completed or aborted): returns the players that
  // wait for their answer, and no download runs any more.
  std::vector<ProxyRequest> finish();

 private:
  struct Waiting {
    ProxyRequest player;
    Deadline answerBy;
  };

  CurlEasy* download = nullptr;
  std::vector<Waiting> players;
};
