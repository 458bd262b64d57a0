// The record of one routed client request and its recognised query parameters.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace net {
class Connection;
struct HttpMessage;
}  // namespace net

// The name of the playlist that selects the timeshift mode.
inline constexpr const char* kTimeshiftPlaylistName = "timeshift.m3u8";

struct QueryParam {
  QueryParam() = default;
  // number is read like strtol in base 10, clamped to 32 bits; 0 when empty.
  // wideNumber is read the same way to 64 bits, for archive times, which go
  // past 2038.
  explicit QueryParam(const std::string& value);

  std::int32_t number = 0;
  std::int64_t wideNumber = 0;
  std::string text;  // URL-decoded
};

struct ProxyRequest {
  // Defaults: minimum_time 32, step_time 300, keep_time 900.
  ProxyRequest();
  // Sets url, params, isTimeshift and key from the parsed request.
  void fill(const net::HttpMessage& message);
  // upstreamUrl followed by "?token=" and the percent-encoded token when the
  // request carries one.
  std::string withToken(std::string upstreamUrl) const;

  std::string key;  // 16 raw MD5 bytes for a timeshift request, else empty
  std::string url;  // the request path without its leading "/"
  std::map<std::string, QueryParam> params;
  net::Connection* client = nullptr;
  bool isTimeshift = false;
  // Whether its transfers may connect to the device's loopback: the client
  // is on loopback itself (mayReachLoopback of the routing).
  bool mayReachLoopback = false;
  // A HEAD request: the reply is the head alone (RFC 9110 9.3.2).
  bool headOnly = false;
  // For a window download: the session generation and the window start it
  // was started for (TimeshiftSession::startWindowDownload).
  std::uint64_t sessionGeneration = 0;
  std::int64_t windowStart = 0;
};
