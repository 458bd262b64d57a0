#include "timeshift/WindowInProgress.h"

#include <algorithm>
#include <utility>

void WindowInProgress::start(CurlEasy* transfer, const ProxyRequest& player, Deadline answerBy) {
  players.assign(1, Waiting{player, answerBy});
  download = transfer;
}

void WindowInProgress::addPlayer(const ProxyRequest& player, Deadline answerBy) {
  players.push_back(Waiting{player, answerBy});
}

bool WindowInProgress::dropPlayer(const net::Connection* client) {
  auto gone = std::find_if(players.begin(), players.end(),
                           [client](const Waiting& waiting) { return waiting.player.client == client; });
  if (gone == players.end()) return false;
  players.erase(gone);
  return true;
}

std::vector<ProxyRequest> WindowInProgress::takeOverdue(Deadline now) {
  std::vector<ProxyRequest> overdue;
  std::vector<Waiting> still;
  for (Waiting& waiting : players) {
    if (waiting.answerBy <= now) {
      overdue.push_back(std::move(waiting.player));
    } else {
      still.push_back(std::move(waiting));
    }
  }
  players = std::move(still);
  return overdue;
}

std::optional<WindowInProgress::Deadline> WindowInProgress::nextDeadline() const {
  if (players.empty()) return std::nullopt;
  return std::min_element(players.begin(), players.end(),
                          [](const Waiting& a, const Waiting& b) { return a.answerBy < b.answerBy; })
      ->answerBy;
}

std::vector<ProxyRequest> WindowInProgress::finish() {
  download = nullptr;
  std::vector<ProxyRequest> waiting;
  waiting.reserve(players.size());
  for (Waiting& entry : players) waiting.push_back(std::move(entry.player));
  players.clear();
  return waiting;
}
