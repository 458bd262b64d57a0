// What the running proxy has done since it started, for its status pages.
// Each figure is raised where its event happens, at the cost of an
// increment; nothing is computed until someone asks. One thread touches
// them: no lock, no atomics.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// How a request was answered.
enum class RequestMode : std::uint8_t {
  passThrough,  // relayed from its upstream URL
  timeshift,    // a timeshift playlist the proxy writes
  proxy,        // answered by the proxy itself: its pages, refusals, errors
};
inline constexpr std::size_t kRequestModes = 3;

struct Counters {
  // libcurl result codes below this are counted each under its own code,
  // higher ones under the last slot.
  static constexpr std::size_t kUpstreamCodes = 128;

  // Requests by RequestMode.
  std::array<std::uint64_t, kRequestModes> requests{};
  // Reply heads by status class: index 1 for 1xx up to 5 for 5xx; 0 for
  // any status outside them.
  std::array<std::uint64_t, 6> responses{};
  // Upstream transfers that ended with a libcurl error, by its code.
  std::array<std::uint64_t, kUpstreamCodes> upstreamFailures{};
  // Bytes written to client sockets.
  std::uint64_t clientSentBytes = 0;
  // Requests that came on a client connection kept from an earlier one.
  std::uint64_t clientKeptRequests = 0;
  // Requests answered 503 because the client limit was reached.
  std::uint64_t clientsRefused = 0;
  // Transfers that took a kept easy handle instead of making one.
  std::uint64_t upstreamHandleReuses = 0;
  std::uint64_t transfersStarted = 0;
  // Upstream sockets libcurl had opened and closed through the proxy's
  // callbacks: their difference is the upstream connections open.
  std::uint64_t upstreamSocketsOpened = 0;
  std::uint64_t upstreamSocketsClosed = 0;
  // Requests sent upstream on a connection made for them, and on one kept
  // from an earlier request.
  std::uint64_t upstreamConnectionsOpened = 0;
  std::uint64_t upstreamConnectionReuses = 0;
  // TLS handshakes of new upstream connections, and those of them that
  // resumed a session kept from an earlier connection.
  std::uint64_t tlsHandshakes = 0;
  std::uint64_t tlsResumed = 0;

  void countRequest(RequestMode mode) { ++requests[static_cast<std::size_t>(mode)]; }
  void countResponse(int status) {
    ++responses[status >= 100 && status < 600 ? static_cast<std::size_t>(status / 100) : 0];
  }
  void countUpstreamFailure(int code) {
    const std::size_t slot = code < 0 ? kUpstreamCodes - 1 : static_cast<std::size_t>(code);
    ++upstreamFailures[slot < kUpstreamCodes ? slot : kUpstreamCodes - 1];
  }
};

// The process's one set of counters.
Counters& counters();
