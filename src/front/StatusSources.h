// What the status pages need that the request state does not hold: set once
// by the application.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "front/ClientNetworks.h"

struct ClientFigures {
  std::size_t connected = 0;
  std::size_t limit = 0;  // 0: none
  // What the clients' send queues hold, and the budget they share.
  std::size_t sendQueued = 0;
  std::size_t sendBudget = 0;
};

struct StatusSources {
  std::string listenAddress;
  // Loopback and the networks of --allow-status.
  ClientNetworks allowed;
  std::function<ClientFigures()> clients = [] { return ClientFigures{}; };
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  std::int64_t startedAtWall = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
};
