// A session's running window download and the players waiting for it.
#pragma once

#include <vector>

#include "http/ProxyRequest.h"

class CurlEasy;

namespace net {
class Connection;
}

// At most one window download runs per session. Every playlist request that
// needs a window while it runs waits for it; the download is not tied to any
// of them and goes on when they go away.
class WindowInProgress {
 public:
  bool running() const { return download != nullptr; }
  // The transfers own the download; it is only named here, to abort it.
  CurlEasy* transfer() const { return download; }

  // download starts for player's request.
  void start(CurlEasy* transfer, const ProxyRequest& player);
  // Another player waits for the running download.
  void addPlayer(const ProxyRequest& player);
  // The player of client stops waiting (its connection closes); returns
  // whether it was waiting.
  bool dropPlayer(const net::Connection* client);
  // The download has ended (completed or aborted): returns the players that
  // wait for their answer, and no download runs any more.
  std::vector<ProxyRequest> finish();

 private:
  CurlEasy* download = nullptr;
  std::vector<ProxyRequest> players;
};
