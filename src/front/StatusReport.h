// What the status pages show: the counters as they stand, and what the
// proxy holds now (clients, transfers, connections, sessions, memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Counters.h"

struct ProxyState;

struct SessionStatus {
  std::string channel;  // the timeshift URL, every query value as ***
  std::string client;   // the player's address
  std::int64_t startTime = 0;    // the start_time it was started with
  std::int64_t windowStart = 0;  // the window being read
  const char* windowState = "waiting";  // growing, complete, waiting or skipped
  std::size_t heldSegments = 0;
  double heldSeconds = 0;
  double playedSeconds = 0;      // the played position
  int failedAttempts = 0;        // of the window being read, in a row
  std::int64_t sinceRequest = 0;  // seconds since its player last asked
};

struct UpstreamFailure {
  int code = 0;       // libcurl's
  std::string error;  // libcurl's text for it
  std::uint64_t count = 0;
};

struct StatusReport {
  std::string version;
  std::int64_t uptimeSeconds = 0;
  std::int64_t startedAt = 0;  // seconds since the epoch
  std::string listenAddress;
  std::size_t clientsConnected = 0;
  std::size_t clientLimit = 0;  // 0: none
  std::size_t sendQueued = 0;   // held by the clients' send queues
  std::size_t sendBudget = 0;   // what they may hold together
  std::size_t pooledHandles = 0;  // idle easy handles kept for transfers
  Counters counters;
  // Only codes that have occurred, in code order.
  std::vector<UpstreamFailure> failures;
  std::size_t transfersRunning = 0;
  std::size_t upstreamInUse = 0;
  std::size_t upstreamIdle = 0;
  std::uint64_t residentBytes = 0;
  std::vector<SessionStatus> sessions;
};

// The report as things stand. Costs a walk over the running transfers and
// the sessions (never over their segments) and one read of /proc.
StatusReport gatherStatus(const ProxyState& state);

// The resident set of the process in bytes, 0 when it cannot be read.
std::uint64_t residentMemoryBytes();
