#include "timeshift/WindowInProgress.h"

#include <algorithm>
#include <utility>

void WindowInProgress::start(CurlEasy* transfer, const ProxyRequest& player) {
  players.assign(1, player);
  download = transfer;
}

void WindowInProgress::addPlayer(const ProxyRequest& player) { players.push_back(player); }

bool WindowInProgress::dropPlayer(const net::Connection* client) {
  auto gone = std::find_if(players.begin(), players.end(),
                           [client](const ProxyRequest& player) { return player.client == client; });
  if (gone == players.end()) return false;
  players.erase(gone);
  return true;
}

std::vector<ProxyRequest> WindowInProgress::finish() {
  download = nullptr;
  return std::exchange(players, {});
}
