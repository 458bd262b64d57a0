/*
 * Fills a proxy request from a parsed HTTP message. The constructor sets defaults first, so a
 * parameter absent from the query keeps its default, while start_time and token have none and stay
 * missing. Timeshift requests also get the key that ties them to a session.
 */
#include "timeshift/ProxyRequest.h"

#include <cstdlib>
#include <limits>

#include "net/Http.h"
#include "net/Md5.h"
#include "net/QueryVar.h"

namespace {

// The recognised query parameters, in the order they are read.
constexpr const char* kParamNames[] = {"start_time", "minimum_time", "step_time", "keep_time",
                                       "token"};
// Longest decoded value that is accepted.
constexpr std::size_t kMaxValueLength = 127;

std::int32_t toInt32(const std::string& text) {
  // "12x" gives 12 and "abc" gives 0; 3000000000 is clamped to 2147483647.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

QueryParam::QueryParam(const std::string& value)
    : number(value.empty() ? 0 : toInt32(value)), text(value) {}

ProxyRequest::ProxyRequest() {
  // The timeshift code reads these three with at(), which throws on a missing entry.
  params["minimum_time"] = QueryParam("32");
  params["step_time"] = QueryParam("300");
  params["keep_time"] = QueryParam("900");
}

void ProxyRequest::fill(const net::HttpMessage& message) {
  std::string_view uri = message.uri;
  if (!uri.empty() && uri.front() == '/') uri.remove_prefix(1);
  url.assign(uri);
  for (const char* name : kParamNames) {
    if (auto value = net::queryVar(message.queryString, name, kMaxValueLength)) {
      params[name] = QueryParam(*value);
    }
  }
  isTimeshift = url.find(kTimeshiftPlaylistName) != std::string::npos;
  // Repeating the same url and query continues the session, as the key is equal.
  if (isTimeshift) key = net::md5(url, message.queryString);
}
